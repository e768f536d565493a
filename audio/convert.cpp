// Sample-rate conversion to 44100 Hz with exact integer arithmetic.
//
// Rates below 44100 Hz: linear interpolation. The phase says where the next output frame lies between
// the previous and the current input frame, in 44100ths of the input interval; it advances by the input
// rate for every output frame, so the ratio of frames is exact over any length of stream.
//
// Rates above 44100 Hz: each output frame is the weighted mean of the input frames it covers. An input
// frame counts for the current output frame with the current weight and for the next one with the next
// weight; the two add up to the input rate, and an output frame is complete when 44100 units of weight
// have been spent on it.
#include "audio/convert.h"

#include <cstdint>

#include "common/va_malloc.h"

namespace {

struct ConverterState {
    // Interpolation (rates below 44100 Hz).
    int32_t previousLeft = 0;
    int32_t previousRight = 0;
    int32_t phase = 0;
    // Averaging (rates above 44100 Hz). 64-bit sums: rate x sample exceeds 32 bits.
    int64_t currentLeft = 0;
    int64_t currentRight = 0;
    int64_t currentWeightSum = 0;
    int64_t nextLeft = 0;
    int64_t nextRight = 0;
    int64_t nextWeightSum = 0;
    int32_t currentWeight = 0;
    int32_t nextWeight = 0;
};

ConverterState g_state;

constexpr int64_t kBytesPerSecond = static_cast<int64_t>(kDeviceRate) * 4;

int16_t Interpolate(int32_t previous, int32_t current, int32_t phase) {
    int64_t step = static_cast<int64_t>(phase) * (current - previous) / kDeviceRate;
    return static_cast<int16_t>(previous + step);
}

AudioBlock* Upsample(AudioBlock* block, int rate, int streamStart, int32_t frames) {
    int64_t room = 4 + static_cast<int64_t>(frames) * kBytesPerSecond / rate + 24;
    AudioBlock* out = room <= INT32_MAX ? NewAudioBlock(static_cast<int32_t>(room)) : nullptr;
    if (!out) {
        va_free(block);
        return nullptr;
    }
    const int16_t* in = BlockSamples(block);
    int16_t* o = BlockSamples(out);
    int64_t capacity = room / 4;  // whole output frames that fit; the bound below is never reached
    int64_t written = 0;
    ConverterState& s = g_state;
    int32_t first = 0;
    if (streamStart) {
        s.previousLeft = in[0];
        s.previousRight = in[1];
        s.phase = 0;
        first = 1;
    }
    for (int32_t i = first; i < frames; ++i) {
        int32_t left = in[2 * i];
        int32_t right = in[2 * i + 1];
        do {
            if (written < capacity) {
                o[2 * written] = Interpolate(s.previousLeft, left, s.phase);
                o[2 * written + 1] = Interpolate(s.previousRight, right, s.phase);
                ++written;
            }
            s.phase += rate;
        } while (s.phase < kDeviceRate);
        s.phase -= kDeviceRate;
        s.previousLeft = left;
        s.previousRight = right;
    }
    out->size = static_cast<int32_t>(written * 4);
    va_free(block);
    return out;
}

AudioBlock* Downsample(AudioBlock* block, int rate, int streamStart, int32_t frames) {
    ConverterState& s = g_state;
    if (streamStart) {
        s.currentLeft = s.currentRight = s.currentWeightSum = 0;
        s.nextLeft = s.nextRight = s.nextWeightSum = 0;
        s.nextWeight = 0;
        s.currentWeight = rate;
    }
    int16_t* samples = BlockSamples(block);
    int32_t written = 0;
    for (int32_t i = 0; i < frames; ++i) {
        int64_t left = samples[2 * i];
        int64_t right = samples[2 * i + 1];
        s.currentWeightSum += s.currentWeight;
        s.currentLeft += s.currentWeight * left;
        s.currentRight += s.currentWeight * right;
        s.nextWeightSum += s.nextWeight;
        s.nextLeft += s.nextWeight * left;
        s.nextRight += s.nextWeight * right;
        s.currentWeight -= kDeviceRate;
        s.nextWeight += kDeviceRate;
        if (s.currentWeight > 0) continue;
        // An output frame never has a zero weight sum once a stream start has set the weights; before
        // that (all weights 0) the frame is skipped rather than divided by zero, and the state settles
        // into the normal cycle from the next frame on.
        if (s.currentWeightSum != 0) {
            samples[2 * written] = static_cast<int16_t>(s.currentLeft / s.currentWeightSum);
            samples[2 * written + 1] = static_cast<int16_t>(s.currentRight / s.currentWeightSum);
            ++written;
        }
        s.currentLeft = s.nextLeft;
        s.currentRight = s.nextRight;
        s.currentWeightSum = s.nextWeightSum;
        s.nextLeft = s.nextRight = s.nextWeightSum = 0;
        s.nextWeight = -s.currentWeight;
        s.currentWeight += rate;
    }
    block->size = written * 4;
    return block;
}

}  // namespace

AudioBlock* ConvertTo44100(AudioBlock* block, int rate, int streamStart) {
    if (!block || rate == kDeviceRate) return block;
    if (rate <= 0) {
        // Nothing can be made of a block without a rate (a damaged prompt header gives one): dropped.
        va_free(block);
        return nullptr;
    }
    int32_t frames = block->size > 0 ? block->size / 4 : 0;
    if (frames == 0) return block;
    if (rate < kDeviceRate) return Upsample(block, rate, streamStart, frames);
    return Downsample(block, rate, streamStart, frames);
}

void ResetConverter() {
    g_state = ConverterState();
}
