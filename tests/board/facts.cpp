// The project's facts the emulated board's cases use, as one JSON object on standard output: the keys
// (keypad/keys.h), the prompts' names (prompts/catalogue.h), the flash layout (platform/flash_layout.h),
// the update folder (platform/disc_layout.h) and the hand-over status (startup/ending.h).
// tests/board/board.py reads it instead of restating them.
//
//   board-facts
#include <cstdio>
#include <cstring>

#include "keypad/keys.h"
#include "platform/disc_layout.h"
#include "platform/flash_layout.h"
#include "prompts/catalogue.h"
#include "startup/ending.h"

namespace {

// The prompts the cases wait for or name, by the word the cases use for them.
constexpr struct {
    // Printed verbatim as a JSON object key, so each word has to be unique in the table and free
    // of quotes and backslashes.
    const char* word;
    Prompt id;
} kCasePrompts[] = {
    {"choose-language", Prompt::kChooseLanguage},
    {"disc-is-older", Prompt::kDiscIsOlder},
    {"continue-question", Prompt::kContinueQuestion},
    {"confirm-or-cancel", Prompt::kConfirmOrCancel},
    {"enter-four-digits", Prompt::kEnterFourDigits},
    {"enter-six-digits", Prompt::kEnterSixDigits},
    {"erase-question", Prompt::kEraseQuestion},
    {"about-to-start", Prompt::kAboutToStart},
    {"do-not-switch-off", Prompt::kDoNotSwitchOff},
    {"update-done", Prompt::kUpdateDone},
    {"update-in-progress", Prompt::kUpdateInProgress},
    {"flash-error", Prompt::kFlashError},
    {"cancelled", Prompt::kCancelled},
    {"restarting", Prompt::kRestarting},
    {"restart-tone", Prompt::kRestartTone},
    {"volume-limit", Prompt::kVolumeLimit},
    {"waiting-for-player", Prompt::kWaitingForPlayer},
};

// Pairs the key of the "keys" object with the role whose first matching key FirstKeyWith looks up;
// the loop in main takes its length from the table, so a new row needs no other change.
constexpr struct {
    const char* word;
    unsigned role;
} kRoles[] = {
    {"yes", kRoleYes},
    {"no", kRoleNo},
    {"leave", kRoleLeave},
    {"end-entry", kRoleEndEntry},
    {"cancel-entry", kRoleCancelEntry},
    {"cancel-wait", kRoleCancelWait},
    {"volume-down", kRoleVolumeDown},
    {"volume-up", kRoleVolumeUp},
};

}  // namespace

// Writes the JSON piece by piece with printf and escapes nothing, so names that reach it must not
// contain quotes, backslashes or control characters.
int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0, version = std::strcmp(argv[1], "--version") == 0;
        if (help) printf("usage: board-facts (prints the facts the board cases use, as JSON)\n");
        if (version) printf("board-facts 1\n");
        if (help || version) return 0;
        // This goes to standard output like the JSON itself, so a caller has to tell the two apart
        // by the exit status: 2 here, 0 after the facts.
        printf("board-facts: unknown argument %s\n", argv[1]);
        return 2;
    }
    printf("{\"keys\": {");
    // The separator goes before every element but the first, since JSON allows no trailing comma;
    // the later loops do the same.
    for (size_t i = 0; i < sizeof kRoles / sizeof kRoles[0]; ++i)
        printf("%s\"%s\": %d", i ? ", " : "", kRoles[i].word, FirstKeyWith(kRoles[i].role));
    printf("},\n \"digits\": [");
    for (int d = 0; d <= 9; ++d) {
        // KeyNamed gets a zero-terminated string, so the digit is turned into one: 7 gives '0' +
        // 7, the text "7". The array position is the digit.
        char name[2] = {static_cast<char>('0' + d), 0};
        printf("%s%d", d ? ", " : "", KeyNamed(name));
    }
    printf("],\n \"prompts\": {");
    for (size_t i = 0; i < sizeof kCasePrompts / sizeof kCasePrompts[0]; ++i)
        printf("%s\"%s\": \"%s\"", i ? ", " : "", kCasePrompts[i].word, PromptName(kCasePrompts[i].id));
    printf("},\n \"digit-prompts\": [");
    for (int d = 0; d <= 9; ++d) {
        printf("%s\"", d ? ", " : "");
        for (const char* c = NumberPrompt(d); *c; ++c) putchar(*c);
        putchar('"');
    }
    printf("],\n \"partitions\": [");
    for (int i = 0; i < kFlashPartitionCount; ++i) {
        const FlashPartition& p = kFlashPartitions[i];
        // The quotes are arguments of their own so that a partition without an image prints a bare
        // null, not the string "null".
        printf("%s{\"device\": \"%s\", \"image\": %s%s%s}", i ? ", " : "", p.device, p.image ? "\"" : "",
               p.image ? p.image : "null", p.image ? "\"" : "");
    }
    // The compiler joins these adjacent literals, so both macros must stay string literals; the
    // folder ends in a slash.
    printf("],\n \"update-folder\": \"%s\",", DISC_MOUNT_POINT DISC_UPDATE_FOLDER_NAME "/");
    printf("\n \"block\": %d, \"root-partition\": %d, \"handover-status\": %d}\n", kFlashBlock,
           kRootPartition, kHandOverStatus);
    return 0;
}
