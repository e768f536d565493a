// Spoken numbers and numbered pauses: sequences of ordinary prompts.
#include <cstdio>

#include "prompts/messages.h"

namespace {

struct Words {
    Prompt* out;
    int room;
    int count = 0;
    void Add(Prompt p) {
        if (count < room) out[count] = p;
        ++count;
    }
};

// 0..99 have recordings of their own; larger numbers are said with the words for hundred, thousand
// and million, "one hundred" and "one thousand" without a count before them.
void SayValue(long long n, Words* words) {
    if (n < 0) {
        words->Add(Prompt::kMinus);
        n = -n;
    }
    if (n < kSpokenNumbers) {
        words->Add(static_cast<Prompt>(static_cast<int>(Prompt::kNumber0) + static_cast<int>(n)));
        return;
    }
    long long rest;
    if (n >= 1000000) {
        SayValue(n / 1000000, words);
        words->Add(Prompt::kMillion);
        rest = n % 1000000;
    } else if (n >= 1000) {
        long long thousands = n / 1000;
        if (thousands != 1) SayValue(thousands, words);
        words->Add(thousands == 1 ? Prompt::kOneThousand : Prompt::kThousand);
        rest = n % 1000;
    } else {
        long long hundreds = n / 100;
        if (hundreds != 1) SayValue(hundreds, words);
        words->Add(hundreds == 1 ? Prompt::kOneHundred : Prompt::kHundred);
        rest = n % 100;
    }
    if (rest != 0) SayValue(rest, words);
}

}  // namespace

int NumberPrompts(long long n, Prompt* out, int room) {
    Words words{out, room};
    SayValue(n, &words);
    return words.count;
}

int SpeakNumber(int n, const char* folder, int keep) {
    PlayMessage(nullptr, folder, keep);
    Prompt words[kMostNumberPrompts];
    int count = NumberPrompts(n, words, kMostNumberPrompts);
    for (int i = 0; i < count && i < kMostNumberPrompts; ++i) {
        if (PlayMessage(words[i], folder, kPromptKeep) != 0) return -1;
    }
    return 0;
}

int PlayNumberedPrompt(int n, int keep) {
    if (n > 99999) return -1;
    char name[16];
    snprintf(name, sizeof name, kNumberedPromptFormat, n);
    return PlayMessage(name, nullptr, keep);
}
