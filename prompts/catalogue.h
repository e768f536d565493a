// Every prompt the updater can say: its name on the disc, when it is said and so where it is looked for.
//
// The dialogue names its prompts through this table (PlayMessage(Prompt::kCancelled, ...)), and the
// disc checker reads the same table, so a disc checked complete holds every prompt the updater can ask
// for. A prompt is looked for in a folder of the update folder, then in "gener" (the prompt player's
// order); the folder follows from when the prompt is said:
//
//   kSaidInUpdate        a normal update, after the language is chosen: the chosen language's folder
//   kSaidBeforeLanguage  the language chooser's question and what may be said before a language is
//                        chosen: the folder named by "language.dat", and with none only "gener"
//   kSaidPerLanguage     the chooser naming each language: that language's own folder
//   kSaidInErase         the erase mode: no language, so only "gener"
//   kSaidInSerialOnly    the serial-number-only mode: no language, so only "gener"
#pragma once

#include <array>
#include <cstring>

#include "common/disc_rules.h"  // IsLanguageName, the prompt look-up order

enum PromptUse : unsigned {
    kSaidInUpdate = 1u << 0,
    kSaidBeforeLanguage = 1u << 1,
    kSaidPerLanguage = 1u << 2,
    kSaidInErase = 1u << 3,
    kSaidInSerialOnly = 1u << 4,
};

enum class Prompt : int {
    kWelcome,           // spe001
    kUpdateFailed,      // spe002
    kDiscFound,         // upd005
    kChooseLanguage,    // upd007
    kChooserKeys,       // upd008
    kWaitingForPlayer,  // upd009
    kDiscVersionIs,     // upd010
    kLanguageIs,        // upd011
    kWrongKey,          // upd015
    kContinueQuestion,  // upd016
    kConfirmOrCancel,   // upd017
    kAboutToStart,      // upd018
    kCancelled,         // upd019
    kUpdateDone,        // upd021
    kRestarting,        // upd026
    kUpdateInProgress,  // upd027
    kFlashError,        // upd029
    kDoNotSwitchOff,    // upd037
    kDiscIsOlder,       // upd039
    kEraseQuestion,     // upd997
    kEnterFourDigits,   // upd998
    kEnterSixDigits,    // upd999
    kVersionPoint,      // 002210
    kMinus,             // 001010
    kHundred,           // 001310
    kOneHundred,        // 001320
    kOneThousand,       // 001330
    kThousand,          // 001340
    kMillion,           // 001350
    kVolumeLimit,       // 101160
    kKeyRefused,        // 101165
    kRestartTone,       // 102370
    kLanguageName,      // named like its language folder
    kNumber0,           // 000000 .. 000099: the numbers 0 to 99
    kCount = kNumber0 + 100,
};

constexpr int kPromptCount = static_cast<int>(Prompt::kCount);
constexpr int kSpokenNumbers = 100;  // 0..99 have recordings of their own

struct PromptInfo {
    Prompt id;
    char name[10];  // the file's name without extension; "xx-yy" for a language's own name
    unsigned uses;  // PromptUse bits
    const char* said;
};

namespace prompt_catalogue {

constexpr unsigned kEverywhere = kSaidInUpdate | kSaidBeforeLanguage | kSaidInErase | kSaidInSerialOnly;
constexpr unsigned kUpdateAndSerial = kSaidInUpdate | kSaidInSerialOnly;

constexpr PromptInfo kWords[] = {
    {Prompt::kWelcome, "spe001", kSaidInUpdate, "welcome, at the start of an update"},
    {Prompt::kUpdateFailed, "spe002", kSaidInUpdate, "the update did not complete"},
    {Prompt::kDiscFound, "upd005", kSaidInUpdate, "an update disc has been found"},
    {Prompt::kChooseLanguage, "upd007", kSaidBeforeLanguage, "choose the language of the update"},
    {Prompt::kChooserKeys, "upd008", kSaidBeforeLanguage, "the chooser's keys"},
    {Prompt::kWaitingForPlayer, "upd009", kUpdateAndSerial, "waiting for the player to be ready"},
    {Prompt::kDiscVersionIs, "upd010", kSaidInUpdate, "the version on the disc is"},
    {Prompt::kLanguageIs, "upd011", kSaidPerLanguage, "language: (before each language's name)"},
    {Prompt::kWrongKey, "upd015", kSaidInUpdate, "wrong key, at the older-version question"},
    {Prompt::kContinueQuestion, "upd016", kSaidInUpdate, "do you want to continue"},
    {Prompt::kConfirmOrCancel, "upd017", kSaidInUpdate, "confirm to continue, or cancel"},
    {Prompt::kAboutToStart, "upd018", kUpdateAndSerial, "the update is about to start"},
    {Prompt::kCancelled, "upd019", kEverywhere, "cancelled"},
    {Prompt::kUpdateDone, "upd021", kSaidInUpdate, "the update has completed"},
    {Prompt::kRestarting, "upd026", kEverywhere, "the player will now restart"},
    {Prompt::kUpdateInProgress, "upd027", kUpdateAndSerial, "writing: do not switch off (termination asked)"},
    {Prompt::kFlashError, "upd029", kSaidInUpdate | kSaidInErase | kSaidInSerialOnly, "flash memory error"},
    {Prompt::kDoNotSwitchOff, "upd037", kUpdateAndSerial, "do not switch off until the restart"},
    {Prompt::kDiscIsOlder, "upd039", kSaidInUpdate, "the disc holds an older version"},
    {Prompt::kEraseQuestion, "upd997", kSaidInErase, "erase the bookmarks and the profile?"},
    {Prompt::kEnterFourDigits, "upd998", kUpdateAndSerial, "enter the four-digit serial number"},
    {Prompt::kEnterSixDigits, "upd999", kUpdateAndSerial, "enter the six-digit serial number"},
    {Prompt::kVersionPoint, "002210", kSaidInUpdate, "point, between the numbers of a version"},
    {Prompt::kMinus, "001010", kSaidInUpdate, "minus"},
    {Prompt::kHundred, "001310", kSaidInUpdate, "hundred, after a count"},
    {Prompt::kOneHundred, "001320", kSaidInUpdate, "one hundred"},
    {Prompt::kOneThousand, "001330", kSaidInUpdate, "one thousand"},
    {Prompt::kThousand, "001340", kSaidInUpdate, "thousand, after a count"},
    {Prompt::kMillion, "001350", kSaidInUpdate, "million"},
    {Prompt::kVolumeLimit, "101160", kEverywhere, "the volume is at its limit"},
    {Prompt::kKeyRefused, "101165", kEverywhere, "a key that cannot be taken"},
    {Prompt::kRestartTone, "102370", kEverywhere, "the sound before a restart"},
    {Prompt::kLanguageName, "xx-yy", kSaidPerLanguage, "the language's own name, named like its folder"},
};

constexpr std::array<PromptInfo, kPromptCount> Make() {
    std::array<PromptInfo, kPromptCount> table{};
    for (const PromptInfo& p : kWords) table[static_cast<int>(p.id)] = p;
    for (int n = 0; n < kSpokenNumbers; ++n) {
        PromptInfo& p = table[static_cast<int>(Prompt::kNumber0) + n];
        p.id = static_cast<Prompt>(static_cast<int>(Prompt::kNumber0) + n);
        for (int i = 0; i < 4; ++i) p.name[i] = '0';
        p.name[4] = static_cast<char>('0' + n / 10);
        p.name[5] = static_cast<char>('0' + n % 10);
        // The digits 0..9 are also said back while the serial number is typed.
        p.uses = n < 10 ? kUpdateAndSerial : kSaidInUpdate;
        p.said = "a number from 0 to 99";
    }
    return table;
}

// Every entry stands at the place of its id and has a name and a use.
constexpr bool IsWhole(const std::array<PromptInfo, kPromptCount>& table) {
    for (int i = 0; i < kPromptCount; ++i) {
        if (static_cast<int>(table[i].id) != i || table[i].name[0] == 0 || table[i].uses == 0) return false;
    }
    return true;
}

}  // namespace prompt_catalogue

// The catalogue, in the order of Prompt.
inline constexpr std::array<PromptInfo, kPromptCount> kPromptCatalogue = prompt_catalogue::Make();
static_assert(prompt_catalogue::IsWhole(kPromptCatalogue), "a prompt of the catalogue has no entry");

constexpr const char* PromptName(Prompt id) {
    return kPromptCatalogue[static_cast<int>(id)].name;
}

// The recording of a number from 0 to 99.
constexpr const char* NumberPrompt(int n) {
    return kPromptCatalogue[static_cast<int>(Prompt::kNumber0) + n].name;
}

// The prompts that say the number n, in order, as the updater says it: their count, of which the first
// `room` are stored in `out`. No number of 32 bits takes more than kMostNumberPrompts.
int NumberPrompts(long long n, Prompt* out, int room);
constexpr int kMostNumberPrompts = 16;

// Prompts played by their number (PlayNumberedPrompt): "P" and five digits, outside the catalogue.
inline constexpr const char* kNumberedPromptFormat = "P%05d";
inline bool IsNumberedPromptName(const char* name) {
    if (!name || name[0] != 'P' || std::strlen(name) != 6) return false;
    for (int i = 1; i < 6; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

// The catalogue's entry for a prompt name (a language folder's name gives kLanguageName); null when the
// updater never says that name.
inline const PromptInfo* FindPrompt(const char* name) {
    if (!name) return nullptr;
    if (IsLanguageName(name)) return &kPromptCatalogue[static_cast<int>(Prompt::kLanguageName)];
    for (const PromptInfo& p : kPromptCatalogue) {
        if (p.id != Prompt::kLanguageName && std::strcmp(p.name, name) == 0) return &p;
    }
    return nullptr;
}
