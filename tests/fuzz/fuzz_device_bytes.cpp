// Arbitrary bytes from the keyboard and from the co-processor's line: the readers never crash, and what
// they make of the bytes keeps its promises (a code names the key of its byte, a release for every
// release byte, at most one hold per press, a report for every two bytes).
#include <cstddef>
#include <cstdint>

#include "keypad/key_bytes.h"
#include "pic/pic_reports.h"

namespace {

void CheckKeys(const uint8_t* data, size_t size) {
    KeyByteReader reader;
    bool pressed = false;  // a press since the last release
    bool held = false;     // a hold since that press
    for (size_t i = 0; i < size; ++i) {
        KeyCode code = 0;
        bool made = TakeKeyByte(&reader, data[i], &code);
        bool release = (data[i] & 0x80) != 0;
        if (release && !made) __builtin_trap();
        if (!made) continue;
        if ((code & 0x7F) != (data[i] & 0x7F)) __builtin_trap();
        KeyCode kind = code & ~0x7F;
        if (release != (kind == kKeyRelease)) __builtin_trap();
        if (kind == kKeyPress) {
            if (pressed) __builtin_trap();
            pressed = true;
        } else if (kind == kKeyHeld) {
            if (!pressed || held) __builtin_trap();
            held = true;
        } else if (kind == kKeyRelease) {
            pressed = held = false;
        } else {
            __builtin_trap();
        }
    }
}

void CheckReports(const uint8_t* data, size_t size) {
    PicReportReader reader;
    size_t reports = 0;
    for (size_t i = 0; i < size; ++i) {
        PicReport report{};
        if (!TakePicByte(&reader, data[i], &report)) continue;
        if (i % 2 != 1 || report.function != data[i - 1] || report.value != data[i]) __builtin_trap();
        ++reports;
    }
    if (reports != size / 2 || reader.haveFunction != (size % 2 == 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckKeys(data, size);
    CheckReports(data, size);
    return 0;
}
