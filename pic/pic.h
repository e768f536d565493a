// The serial link to the power/keypad co-processor.
#pragma once

#include <atomic>

constexpr int kPicHeartbeat = 8;
constexpr int kPicVoltageReport = 10;

int InitSerial();
// Sends the low 8 bits of the command as one byte (nothing when they are 0); the write's result.
int SendPic(int command);
int InitPic();

// 1 once the co-processor has sent a voltage report.
extern std::atomic<int> PicReady;
