// The co-processor's reports as they come off the serial line: two bytes each, the function then its
// value, with no framing of their own (a lost byte shifts every later pair). No device, no thread: the
// link's reader feeds it byte by byte.
#pragma once

#include <cstdint>

struct PicReport {
    uint8_t function;
    uint8_t value;
};

struct PicReportReader {
    bool haveFunction = false;  // the first byte of a report has come
    uint8_t function = 0;
};

// Takes one byte; true with *report when it ends a report.
bool TakePicByte(PicReportReader* reader, uint8_t byte, PicReport* report);

// What the link does with a report.
enum class PicReportAction {
    kReady,      // a voltage report: the co-processor is ready, and is answered with a heartbeat
    kUnhandled,  // anything else is told on the console and otherwise ignored
};
PicReportAction ActionOf(const PicReport& report);
