// Reading a recording for the prompt encoder with libsndfile (WAV of any sample format, FLAC, AIFF and the
// rest libsndfile reads), mixed down to one channel and resampled with libsoxr to the rate asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prompts/adpcm.h"

struct SoundInput {
    int fileRate = 0;      // the recording's own rate
    int fileChannels = 0;  // its channel count
    std::string format;    // libsndfile's name of the file's format and sample type ("WAV, 32 bit float")
    int rate = 0;          // the rate of `mono`
    std::vector<int16_t> mono;
};

// The rates a prompt may have: those the player plays.
constexpr int kMinPromptRate = kAdpcmMinRate;
constexpr int kMaxPromptRate = kAdpcmMaxRate;

// Reads `path`; `rate` 0 keeps the recording's own rate when the player plays it, and otherwise takes the
// nearest rate it plays. On failure returns false with a one-line reason in `error`.
bool ReadSoundFile(const std::string& path, int rate, SoundInput* input, std::string* error);
