// The audio output's own functions, for its tests and its benchmark.
#pragma once

#include <pthread.h>

#include "common/types.h"

// Bit 17 of the format, only on queue 0's entry: the silence block was ramped and must be cleared.
constexpr AudioFormat kSilenceDirty = 0x20000;

int SetupDSP(int channels, int rate);
AudioBlock* MonoToStereo(AudioBlock* block);
// Moves a junction offset toward 0 over the samples, one unit per sample, clipping at the 16-bit limits.
void RampSamples(int16_t* samples, int count, int* offset);

// True while the output thread runs; its handle then goes to `thread` (when not null).
bool AudioOutputRunning(pthread_t* thread);
// Ends the output thread and waits for it (the updater never does; tests and benchmarks end with it).
void StopAudio();
