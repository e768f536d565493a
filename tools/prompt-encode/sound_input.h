// Reading a recording for the prompt encoder with libsndfile (WAV of any sample format, FLAC, AIFF and the
// rest libsndfile reads), mixed down to one channel and resampled with libsoxr to the rate asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SoundInput {
    int fileRate = 0;      // the recording's own rate
    int fileChannels = 0;  // its channel count
    std::string format;    // libsndfile's name of the file's format and sample type ("WAV, 32 bit float")
    int rate = 0;          // the rate of `mono`
    std::vector<int16_t> mono;
};

// The highest rate a prompt can have: its header holds the rate in 16 bits.
constexpr int kMaxPromptRate = 65535;
constexpr int kMinPromptRate = 1000;
// The rate of a recording that has no rate a prompt can hold: the player's sound output rate.
constexpr int kFallbackPromptRate = 44100;

// Reads `path`; `rate` 0 keeps the recording's own rate when a prompt can hold it (the fallback rate
// otherwise). On failure returns false with a one-line reason in `error`.
bool ReadSoundFile(const std::string& path, int rate, SoundInput* input, std::string* error);
