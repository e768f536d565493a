// The keyboard's bytes as key codes: a byte with bit 7 clear is a key-down report, repeated while the
// key is held; bit 7 set is the key's release. The first key-down byte is the press, the sixth in a row
// (whatever key sends it) the hold; the reports between and after are dropped. No device, no thread:
// the key reader feeds it byte by byte.
#pragma once

#include <cstdint>

#include "common/types.h"

// The sixth consecutive key-down byte means "held".
constexpr int kHeldAfterBytes = 6;

struct KeyByteReader {
    int down = 0;  // consecutive key-down bytes so far, shared by all keys
};

// Takes one byte; true with *code when it makes a key code (a press, a hold or a release).
bool TakeKeyByte(KeyByteReader* reader, uint8_t byte, KeyCode* code);
