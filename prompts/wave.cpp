/*
 * Builds 16-bit samples block by block from a generator whose stored position carries over between
 * calls, so the wave continues unbroken whatever the block sizes.
 */
#include "prompts/wave.h"

#include <cstdio>

#include "common/va_malloc.h"

WaveGenerator* NewGenWave(int kind, int amplitude, int period, int total) {
    auto* g = static_cast<WaveGenerator*>(va_malloc(sizeof(WaveGenerator)));
    if (!g) {
        fprintf(stderr, "NewGenWave(): out of memory\n");
        return nullptr;
    }
    g->kind = kind;
    g->level = kind == kWaveConstant ? amplitude : amplitude * 128;
    // A period of 0 or 1 gives 0 here, which GenWave() refuses, even for a constant level that has
    // no phase.
    g->halfPeriod = period / 2;
    g->total = total;
    g->position = 0;
    return g;
}

AudioBlock* GenWave(int size, WaveGenerator* g) {
    if (!g) return nullptr;
    if (g->halfPeriod == 0 || g->total == 0) {
        printf("Erreur SamplePerPeriode ou TotalSample = 0\n");
        return nullptr;
    }
    if (g->position >= g->total || size < 2) return nullptr;
    int32_t bytes = size & ~1;
    // The last block is cut short: with total 10, position 8 and size 8, four samples would
    // overrun, so bytes becomes 4.
    if (g->position + bytes / 2 > g->total) bytes = (g->total - g->position) * 2;
    AudioBlock* block = NewAudioBlock(bytes);
    if (!block) {
        fprintf(stderr, "GenWave(): out of memory\n");
        return nullptr;
    }
    int16_t* s = BlockSamples(block);
    int32_t count = bytes / 2;
    auto level = static_cast<int16_t>(g->level);
    if (g->kind == kWaveSquare) {
        for (int32_t i = 0; i < count; ++i) {
            // With a half period of 4, samples 0 to 3 are -level and 4 to 7 are +level.
            int32_t q = g->position / g->halfPeriod;
            s[i] = (q & 1) ? level : static_cast<int16_t>(-level);
            ++g->position;
        }
    } else {
        for (int32_t i = 0; i < count; ++i) s[i] = level;
        g->position += count;
    }
    return block;
}

void FreeGenWave(WaveGenerator* generator) {
    va_free(generator);
}
