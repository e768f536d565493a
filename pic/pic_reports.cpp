/*
 * Pairs the serial bytes into reports, the state between calls living in the caller's reader, then
 * chooses the action from the function alone.
 */
#include "pic/pic_reports.h"

#include "pic/pic.h"

bool TakePicByte(PicReportReader* reader, uint8_t byte, PicReport* report) {
    if (!reader->haveFunction) {
        reader->function = byte;
        reader->haveFunction = true;
        return false;
    }
    reader->haveFunction = false;
    *report = {reader->function, byte};
    return true;
}

PicReportAction ActionOf(const PicReport& report) {
    return report.function == kPicVoltageReport ? PicReportAction::kReady : PicReportAction::kUnhandled;
}
