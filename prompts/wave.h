// The wave generator: a square wave (the key click) or a constant level (the silence of a pause).
#pragma once

#include <cstdint>

#include "common/types.h"

constexpr int kWaveSquare = 1;
constexpr int kWaveConstant = 5;

struct WaveGenerator {
    int32_t kind;        // kWaveSquare or kWaveConstant
    int32_t level;       // the amplitude (constant) or 128 x the amplitude (square)
    int32_t total;       // samples to produce
    int32_t halfPeriod;  // samples per half period
    int32_t position;    // samples produced so far
};

WaveGenerator* NewGenWave(int kind, int amplitude, int period, int total);
// The next block of at most `size` bytes of mono samples; null at the end or on an error.
AudioBlock* GenWave(int size, WaveGenerator* generator);
void FreeGenWave(WaveGenerator* generator);
