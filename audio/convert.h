// Sample-rate conversion of stereo blocks to the device's 44100 Hz.
#pragma once

#include "common/types.h"

constexpr int kDeviceRate = 44100;

// Brings a stereo block at `rate` Hz to 44100 Hz. Lower rates are raised by linear interpolation into a
// new block, higher rates are lowered in place by a weighted average, 44100 Hz passes untouched. A
// nonzero `streamStart` resets the part of the conversion state the rate uses; otherwise the block
// continues from the end of the block converted before it. The function owns the input: it returns it,
// or frees it and returns a new block, or returns null (out of memory, or a rate of 0).
AudioBlock* ConvertTo44100(AudioBlock* block, int rate, int streamStart);

// Forgets the conversion state (program start). Used by the tests.
void ResetConverter();
