// The bytes of the keyboard and of the co-processor's line as the readers turn them into key codes and
// reports, with no device: a table of byte runs and what each gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keypad/key_bytes.h"
#include "keypad/keys.h"
#include "pic/pic.h"
#include "pic/pic_reports.h"

namespace {

// Feeds runs of bytes to the two byte readers and compares all that comes out. Codes drives the
// key reader and Reports the co-processor reader, one byte at a time, keeping a result only when
// the reader says that one is complete. Each call starts with a fresh reader, so no state passes
// from one case to the next, while within a case the order of the bytes decides the outcome.
std::vector<KeyCode> Codes(const std::vector<int>& bytes) {
    KeyByteReader reader;
    std::vector<KeyCode> codes;
    for (int b : bytes) {
        KeyCode code = 0;
        if (TakeKeyByte(&reader, static_cast<uint8_t>(b), &code)) codes.push_back(code);
    }
    return codes;
}

std::vector<int> Repeat(int byte, int times) {
    return std::vector<int>(static_cast<size_t>(times), byte);
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KeyBytes, PressHoldAndReleaseFromTheByteRuns) {
    const int confirm = KeyNamed("confirm");
    const int cancel = KeyNamed("cancel");
    // Or-ed onto a key's byte, it makes the release of that key: 0x7F becomes 0xFF.
    const int up = 0x80;  // the release bit
    struct Case {
        const char* what;
        std::vector<int> bytes;
        std::vector<KeyCode> codes;
    };
    // The hold cases lie on both sides of the limit: one byte short gives no hold, four bytes over
    // still give just one. With two keys down, the second gives no press code, yet its release is
    // reported.
    const Case cases[] = {
        {"a tap", {confirm, confirm | up}, {kKeyPress | confirm, kKeyRelease | confirm}},
        {"repeats short of a hold are dropped",
         Join({Repeat(confirm, kHeldAfterBytes - 1), {confirm | up}}),
         {kKeyPress | confirm, kKeyRelease | confirm}},
        {"the sixth key-down byte is the hold, later ones are dropped",
         Join({Repeat(confirm, kHeldAfterBytes + 4), {confirm | up}}),
         {kKeyPress | confirm, kKeyHeld | confirm, kKeyRelease | confirm}},
        {"a second key while one is down counts with it (no second press)",
         {confirm, cancel, cancel | up, confirm | up},
         {kKeyPress | confirm, kKeyRelease | cancel, kKeyRelease | confirm}},
        {"a release of any key lets the next byte press again",
         {confirm, cancel | up, confirm},
         {kKeyPress | confirm, kKeyRelease | cancel, kKeyPress | confirm}},
        {"a release with no press before it", {cancel | up}, {kKeyRelease | cancel}},
        {"byte 0x7F and 0xFF", {0x7F, 0xFF}, {kKeyPress | 0x7F, kKeyRelease | 0x7F}},
    };
    for (const auto& c : cases) EXPECT_EQ(Codes(c.bytes), c.codes) << c.what;
}

std::vector<std::pair<int, int>> Reports(const std::string& bytes, bool* halfReport) {
    PicReportReader reader;
    std::vector<std::pair<int, int>> reports;
    for (char ch : bytes) {
        // The cast keeps bytes above 0x7F positive where char is signed, so 0xFF arrives as 255.
        PicReport r{};
        if (TakePicByte(&reader, static_cast<uint8_t>(ch), &r)) reports.push_back({r.function, r.value});
    }
    *halfReport = reader.haveFunction;
    return reports;
}

TEST(PicReports, PairsOfBytesAndWhatTheLinkDoesWithThem) {
    const std::string voltage = {static_cast<char>(kPicVoltageReport), 0x33};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<int, int>> reports;
        bool halfReport;
    };
    // The stray 5 takes the voltage function byte as its value, which leaves 0x33 waiting as the
    // function of the next pair. The last case gives its length because the zero byte would
    // otherwise end the string.
    const Case cases[] = {
        {"nothing", "", {}, false},
        {"one voltage report", voltage, {{kPicVoltageReport, 0x33}}, false},
        {"a lone byte waits for its value", std::string(1, '\x0A'), {}, true},
        {"a stray byte shifts the pairs after it", "\x05" + voltage, {{5, kPicVoltageReport}}, true},
        {"bytes 0 and 255 are ordinary", std::string("\x00\xFF", 2), {{0, 255}}, false},
    };
    for (const auto& c : cases) {
        bool half = false;
        EXPECT_EQ(Reports(c.bytes, &half), c.reports) << c.what;
        EXPECT_EQ(half, c.halfReport) << c.what;
    }
    EXPECT_EQ(ActionOf({kPicVoltageReport, 0}), PicReportAction::kReady);
    // The function byte alone matters here: the voltage code in the value position does not make
    // the link ready.
    EXPECT_EQ(ActionOf({kPicHeartbeat, kPicVoltageReport}), PicReportAction::kUnhandled);
    EXPECT_EQ(ActionOf({0, 0}), PicReportAction::kUnhandled);
}

}  // namespace
