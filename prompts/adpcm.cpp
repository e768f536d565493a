/*
 * Turns 4-bit ADPCM codes into 16-bit samples a block at a time, keeping the predictor and step
 * index in the decoder between calls. The blocks of one stream must therefore pass through the
 * same decoder in order, and a new stream needs a new decoder, since nothing here resets one.
 */
#include "prompts/adpcm.h"

#include <cstdio>

#include "common/va_malloc.h"

// The step sizes of the IMA ADPCM standard.
const int16_t kAdpcmStepTable[kAdpcmSteps] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index adjustment by code (the sign bit does not matter).
const int8_t kAdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

AdpcmDecoder* NewADPCM() {
    auto* d = static_cast<AdpcmDecoder*>(va_malloc(sizeof(AdpcmDecoder)));
    if (!d) {
        fprintf(stderr, "NewADPCM(): out of memory\n");
        return nullptr;
    }
    d->predictor = 0;
    d->stepIndex = 0;
    return d;
}

AudioBlock* DecodeADPCM(AudioBlock* block, AdpcmDecoder* decoder) {
    // The output takes four bytes per input byte, so a block whose 4 * n would overflow int32_t is
    // refused here.
    if (!block || !decoder || block->size <= 0 || block->size > INT32_MAX / 4) {
        va_free(block);
        return nullptr;
    }
    int32_t n = block->size;
    AudioBlock* out = NewAudioBlock(4 * n);
    if (!out) {
        fprintf(stderr, "DecodeADPCM: va_malloc error\n");
        va_free(block);
        return nullptr;
    }
    const auto* in = reinterpret_cast<const uint8_t*>(BlockSamples(block));
    int16_t* o = BlockSamples(out);
    // With a fresh decoder, byte 0x79 gives 12 (7 x 7 / 4, index now 8), then 8 (12 minus 16 x 1 /
    // 4).
    for (int32_t i = 0; i < n; ++i) {
        *o++ = AdpcmDecodeCode(decoder, in[i] >> 4);
        *o++ = AdpcmDecodeCode(decoder, in[i] & 15);
    }
    va_free(block);
    return out;
}

void FreeADPCM(AdpcmDecoder* decoder) {
    va_free(decoder);
}
