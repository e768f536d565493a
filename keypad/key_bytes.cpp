/*
 * Turns the byte stream into key codes with one counter that any release resets.
 */
#include "keypad/key_bytes.h"

bool TakeKeyByte(KeyByteReader* reader, uint8_t byte, KeyCode* code) {
    if (byte & 0x80) {
        *code = kKeyRelease | (byte & 0x7F);
        reader->down = 0;
        return true;
    }
    if (reader->down == 0) {
        *code = kKeyPress | byte;
        reader->down = 1;
        return true;
    }
    // Bytes two to five raise the count from 1 to 5 silently; the sixth reports the hold.
    if (reader->down < kHeldAfterBytes - 1) {
        ++reader->down;
        return false;
    }
    if (reader->down == kHeldAfterBytes - 1) {
        *code = kKeyHeld | byte;
        reader->down = kHeldAfterBytes;
        return true;
    }
    // The count stays at 6, so a hold is reported once.
    return false;
}
