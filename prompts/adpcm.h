// The ADPCM decoder of ".m" prompts: 4-bit codes, two per byte (high nibble first), one mono sample each.
#pragma once

#include <cstdint>

#include "common/types.h"

struct AdpcmDecoder {
    int32_t predictor;  // the last sample value, -32768..32767
    int32_t stepIndex;  // 0..88
};

// The sampling rates a ".m" prompt may state in its header: 4000 Hz up to 48000 Hz, the highest rate of
// any prompt the player plays. Below, one 256-sample block would hold the sound output for seconds (256 s
// at 1 Hz) and take a huge conversion buffer; such a header is a damaged file, refused like rate 0.
constexpr int kAdpcmMinRate = 4000;
constexpr int kAdpcmMaxRate = 48000;

constexpr int kAdpcmSteps = 89;
extern const int16_t kAdpcmStepTable[kAdpcmSteps];
extern const int8_t kAdpcmIndexTable[16];

// One code applied to the decoder state; returns the new sample. The difference is step x magnitude / 4:
// this format has no extra eighth of a step (unlike the common IMA variant).
inline int16_t AdpcmDecodeCode(AdpcmDecoder* d, int code) {
    int32_t step = kAdpcmStepTable[d->stepIndex];
    int32_t index = d->stepIndex + kAdpcmIndexTable[code & 15];
    d->stepIndex = index < 0 ? 0 : (index > kAdpcmSteps - 1 ? kAdpcmSteps - 1 : index);
    int32_t diff = (step * (code & 7)) / 4;
    int32_t p = (code & 8) ? d->predictor - diff : d->predictor + diff;
    d->predictor = p < -32768 ? -32768 : (p > 32767 ? 32767 : p);
    return static_cast<int16_t>(d->predictor);
}

AdpcmDecoder* NewADPCM();
// Decodes a block of ADPCM bytes (consumed: freed in every case) into a new mono block of four output
// bytes per input byte; null for a null or empty block, a null decoder, or out of memory.
AudioBlock* DecodeADPCM(AudioBlock* block, AdpcmDecoder* decoder);
void FreeADPCM(AdpcmDecoder* decoder);
