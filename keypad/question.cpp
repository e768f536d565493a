// A question of the dialogue asked again when the listener let it pass: its prompts are queued again once
// it has had no key for a while after everything queued was heard.
#include <algorithm>
#include <cstdio>

#include "common/update_descriptor.h"
#include "keypad/keypad.h"
#include "platform/platform.h"
#include "prompts/messages.h"

namespace {
// How often the wait looks whether the prompts have been heard, or whether a new one has begun.
constexpr uint64_t kHearingPollUs = 20000;

void PlayQuestion(const void* context) {
    for (Prompt prompt : *static_cast<const std::initializer_list<Prompt>*>(context))
        PlayMessage(prompt, nullptr, kPromptKeep);
}
}  // namespace

namespace {
KeyCode WaitForAnswer(AskAgain askAgain, const void* context) {
    bool quiet = g_update.quiet == 1;
    bool silent = false;  // nothing queued is left to hear, since silentSince
    uint64_t silentSince = 0;
    uint64_t lastKey = plat::NowUs();
    for (;;) {
        if (plat::NowUs() - lastKey >= kNoAnswerAfterUs) {
            printf("No key for %llu s: cancelled\n",
                   static_cast<unsigned long long>(kNoAnswerAfterUs / 1000000));
            return kNoAnswerKey;
        }
        uint64_t wait = kHearingPollUs;
        if (silent && !quiet) {
            uint64_t quietFor = plat::NowUs() - silentSince;
            if (quietFor >= kAskAgainAfterUs) {
                askAgain(context);
                silent = false;
                continue;
            }
            wait = std::min(wait, kAskAgainAfterUs - quietFor);
        }
        KeyCode code;
        KeyWait got = WaitKeyFor(wait, &code);
        if (got == kKeyForCaller) return code;
        if (got == kKeyActedOn) lastKey = plat::NowUs();
        if (got == kKeyActedOn || PromptsPending() != 0) {
            // A key, or something still (or newly) to be heard: the silence has not begun.
            silent = false;
        } else if (!silent) {
            silent = true;
            silentSince = plat::NowUs();
        }
    }
}

}  // namespace

KeyCode GetKeyAskingAgain(unsigned awaited, AskAgain askAgain, const void* context) {
    plat::NoteKeyWait(awaited);
    KeyCode code = WaitForAnswer(askAgain, context);
    plat::NoteKeyWait(0);
    return code;
}

KeyCode GetKeyAskingAgain(unsigned awaited, std::initializer_list<Prompt> question) {
    return GetKeyAskingAgain(awaited, PlayQuestion, &question);
}
