// The player's keys: the number each key sends, its name, and what it does wherever keys are read. This
// table is the only place that gives a key a meaning; the dialogue, the number entry, the language
// chooser, the key reader, the simulator and the tools all ask it.
#pragma once

#include "common/types.h"

// What a key does; a key may do several things, at different questions.
enum KeyRole : unsigned {
    kRoleYes = 1u << 0,          // confirms a question (older version, erase) and the chooser's choice
    kRoleNo = 1u << 1,           // says no to a question (older version, erase)
    kRoleBack = 1u << 2,         // the language chooser's previous language
    kRoleNext = 1u << 3,         // the language chooser's next language
    kRoleLeave = 1u << 4,        // leaves the language chooser
    kRoleEndEntry = 1u << 5,     // ends a number entry
    kRoleCancelEntry = 1u << 6,  // cancels a number entry
    kRoleCancelWait = 1u << 7,   // cancels the wait for the player to get ready for the update
    kRoleVolumeDown = 1u << 8,   // acted on by the key reader, wherever keys are read
    kRoleVolumeUp = 1u << 9,     // acted on by the key reader
    kRoleRefused = 1u << 10,     // answered with the refusal prompt by the key reader
    kRoleSwallowed = 1u << 11,   // taken by the key reader without a word
    kRoleDigit = 1u << 12,       // types its digit in a number entry (the keys with a digit in the table)
};

// The roles as people call them (docs/keys.md, the simulator's transcript and status line).
struct KeyRoleName {
    unsigned role;
    const char* name;
};
inline constexpr KeyRoleName kKeyRoleNames[] = {
    {kRoleYes, "yes"},
    {kRoleNo, "no"},
    {kRoleBack, "back"},
    {kRoleNext, "next"},
    {kRoleLeave, "leave"},
    {kRoleDigit, "digit"},
    {kRoleEndEntry, "end entry"},
    {kRoleCancelEntry, "cancel entry"},
    {kRoleCancelWait, "cancel wait"},
    {kRoleVolumeDown, "volume down"},
    {kRoleVolumeUp, "volume up"},
    {kRoleRefused, "refused"},
    {kRoleSwallowed, "swallowed"},
};

struct PlayerKey {
    int number;        // the byte the keyboard sends for it (bit 7 set on release)
    const char* name;  // how people call it
    int digit;         // the digit it types in a number entry, or -1
    unsigned roles;    // KeyRole bits
};

inline constexpr PlayerKey kPlayerKeys[] = {
    {0, "refused key", -1, kRoleRefused},
    {1, "key 1", 3, 0},
    {3, "0", 0, kRoleNo | kRoleLeave | kRoleCancelWait},
    {4, "1", 1, 0},
    {5, "key 5", 1, 0},
    {6, "2", 2, kRoleBack},
    {7, "3", 3, 0},
    {10, "4", 4, kRoleBack},
    {11, "5", 5, 0},
    {12, "6", 6, kRoleNext},
    {15, "7", 7, 0},
    {16, "8", 8, kRoleNext},
    {17, "9", 9, 0},
    {19, "key 19", 3, 0},
    {20, "cancel", -1, kRoleNo | kRoleLeave | kRoleCancelEntry},
    {21, "key 21", 0, 0},
    {22, "confirm", -1, kRoleYes | kRoleEndEntry},
    {23, "volume down", -1, kRoleVolumeDown},
    {24, "volume up", -1, kRoleVolumeUp},
    {25, "key 25", 5, 0},
    {26, "key 26", 7, kRoleYes},
    {27, "key 27", 9, 0},
    {29, "key 29", 1, kRoleNo | kRoleLeave},
    {30, "key 30", -1, kRoleSwallowed},
    {60, "key 60", -1, kRoleLeave},
};

// Where the key whose byte is `number` stands in the table, or -1 for a key that does nothing anywhere.
// (Indexes, not pointers: a compiler checking for undefined behaviour will not fold a pointer test.)
constexpr int KeyIndexOf(int number) {
    for (int i = 0; i < static_cast<int>(sizeof kPlayerKeys / sizeof kPlayerKeys[0]); ++i)
        if (kPlayerKeys[i].number == number) return i;
    return -1;
}

// The key whose byte is `number`, or null for a key that does nothing anywhere.
inline const PlayerKey* PlayerKeyOf(int number) {
    int i = KeyIndexOf(number);
    return i < 0 ? nullptr : &kPlayerKeys[i];
}

// The roles of a key of the table, its digit's included.
constexpr unsigned RolesOf(const PlayerKey& key) {
    return key.roles | (key.digit >= 0 ? static_cast<unsigned>(kRoleDigit) : 0u);
}

// The roles of the key in `code` (any event of it); 0 for a key that does nothing.
constexpr unsigned RolesOf(KeyCode code) {
    int i = KeyIndexOf(code & 0x7F);
    return i < 0 ? 0u : RolesOf(kPlayerKeys[i]);
}

// Whether `code` is the press of a key that has one of `roles` (KeyRole bits).
constexpr bool PressHas(KeyCode code, unsigned roles) {
    return (code & ~0x7F) == kKeyPress && (RolesOf(code) & roles) != 0;
}

// Whether any event (press, held, release) of the key in `code` has one of `roles`.
constexpr bool KeyHas(KeyCode code, unsigned roles) {
    return (RolesOf(code) & roles) != 0;
}

// The digit a key code types in a number entry (only a press types), or -1.
constexpr int DigitOfPress(KeyCode code) {
    if ((code & ~0x7F) != kKeyPress) return -1;
    int i = KeyIndexOf(code & 0x7F);
    return i < 0 ? -1 : kPlayerKeys[i].digit;
}

// The first key of the table that has one of `roles` (for a person or a test that has to press one).
constexpr int FirstKeyWith(unsigned roles) {
    for (const PlayerKey& k : kPlayerKeys)
        if (RolesOf(k) & roles) return k.number;
    return -1;
}

// The key named `name` ("0".."9", "confirm", ...), or -1.
constexpr int KeyNamed(const char* name) {
    for (const PlayerKey& k : kPlayerKeys) {
        int i = 0;
        while (k.name[i] != '\0' && k.name[i] == name[i]) ++i;
        if (k.name[i] == name[i]) return k.number;
    }
    return -1;
}
