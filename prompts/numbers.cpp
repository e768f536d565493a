// Spoken numbers and numbered pauses: sequences of ordinary prompts.
#include <cstdio>

#include "prompts/messages.h"

namespace {

int Queue(const char* name, const char* folder) {
    return PlayMessage(name, folder, kPromptKeep);
}

// 0..99 have recordings of their own; larger numbers are said with the words for hundred, thousand
// and million, "one hundred" and "one thousand" without a count before them.
int SpeakValue(long long n, const char* folder) {
    if (n < 0) {
        if (Queue("001010", folder) != 0) return -1;
        n = -n;
    }
    if (n <= 99) {
        char name[24];
        snprintf(name, sizeof name, "%06lld", n);
        return Queue(name, folder);
    }
    long long rest;
    if (n >= 1000000) {
        if (SpeakValue(n / 1000000, folder) != 0 || Queue("001350", folder) != 0) return -1;
        rest = n % 1000000;
    } else if (n >= 1000) {
        long long thousands = n / 1000;
        if (thousands == 1) {
            if (Queue("001330", folder) != 0) return -1;
        } else if (SpeakValue(thousands, folder) != 0 || Queue("001340", folder) != 0) {
            return -1;
        }
        rest = n % 1000;
    } else {
        long long hundreds = n / 100;
        if (hundreds == 1) {
            if (Queue("001320", folder) != 0) return -1;
        } else if (SpeakValue(hundreds, folder) != 0 || Queue("001310", folder) != 0) {
            return -1;
        }
        rest = n % 100;
    }
    return rest != 0 ? SpeakValue(rest, folder) : 0;
}

}  // namespace

int SpeakNumber(int n, const char* folder, int keep) {
    PlayMessage(nullptr, folder, keep);
    return SpeakValue(n, folder);
}

int PlayNumberedPrompt(int n, int keep) {
    if (n > 99999) return -1;
    char name[16];
    snprintf(name, sizeof name, "P%05d", n);
    return PlayMessage(name, nullptr, keep);
}
