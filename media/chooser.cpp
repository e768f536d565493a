// The spoken language chooser: the user steps through the disc's language folders by ear.
#include <dirent.h>
#include <cstdio>

#include "keypad/keypad.h"
#include "keypad/keys.h"
#include "media/media.h"
#include "prompts/messages.h"

namespace {
void AskForLanguage() {
    PlayMessage(Prompt::kChooseLanguage, nullptr, kPromptKeep);
    PlayMessage(Prompt::kChooserKeys, nullptr, kPromptKeep);
}
}  // namespace

// The name prompt is looked up by the folder's own name, so each language is announced from its
// own folder.
void SpeakLanguage(const char* folder) {
    PlayMessage(Prompt::kLanguageIs, folder, kPromptClear);
    PlayMessage(folder, folder, kPromptKeep);  // Prompt::kLanguageName: named like its folder
}

int ChooseLanguage(struct dirent** list, int start, int count) {
    printf("Update language...\n");
    DropQueuedKeys();
    AskForLanguage();
    // Confirming before any step returns `start`, which InitCD sets to the folder matching the
    // preferred language, or to 0 when none matches.
    int position = start;
    for (;;) {
        // A listener who never answers still ends the loop: kNoAnswerKey is the press of "cancel",
        // which has kRoleLeave. No key in the table has two of the awaited roles, so the order of
        // the tests below does not matter.
        KeyCode code = GetKeyAskingAgain(
            kRoleBack | kRoleNext | kRoleYes | kRoleLeave, [](const void*) { AskForLanguage(); }, nullptr);
        if (PressHas(code, kRoleBack)) {
            printf("key 2 or 4\n");
            PlayMessage(nullptr, nullptr, kPromptClear);
            // Wraps round: with 3 folders, back from 0 gives 2, and next from 2 gives 0.
            position = position == 0 ? count - 1 : position - 1;
            SpeakLanguage(list[position]->d_name);
        } else if (PressHas(code, kRoleNext)) {
            printf("key 6 or 8\n");
            PlayMessage(nullptr, nullptr, kPromptClear);
            position = position == count - 1 ? 0 : position + 1;
            SpeakLanguage(list[position]->d_name);
        } else if (PressHas(code, kRoleYes)) {
            printf("key Confirm\n");
            PlayMessage(nullptr, nullptr, kPromptClear);
            return position;
        } else if (PressHas(code, kRoleLeave)) {
            printf("Exit\n");
            PlayMessage(nullptr, nullptr, kPromptClear);
            PlayMessage(Prompt::kCancelled, g_update.language, kPromptKeep);
            // InitCD takes -1 as failure and leaves the descriptor's language as it was.
            return -1;
        } else if (code & kKeyPress) {
            // Any other press, such as "5", repeats the question and keeps the position; codes
            // without the press bit just wait again.
            printf("mauvaise touche\n");
            AskForLanguage();
        }
    }
}
