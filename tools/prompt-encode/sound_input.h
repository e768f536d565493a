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
    // A recording cut short: the seconds its header announces and those the file holds (equal when whole;
    // the announced ones 0 when the header tells no length).
    double announcedSeconds = 0;
    double heldSeconds = 0;
    // Root-mean-square levels in dB of full scale (-inf for silence): the loudest channel and the mix-down.
    // A mix far below its loudest channel means the channels cancel (anti-phase stereo).
    double loudestChannelDb = 0;
    double mixDb = 0;
};

// How far the mix-down may fall below the loudest channel before the channels are taken to cancel: equal
// channels lose nothing, unrelated ones about 3 dB, a channel over silence 6 dB.
constexpr double kCancellingMixDb = 12;
// Below this level a recording is silence, whatever its mix-down.
constexpr double kSilenceDb = -60;

// The warnings a recording deserves before it becomes a prompt (cut short, channels that cancel), each
// one line.
std::vector<std::string> InputWarnings(const SoundInput& input);

// The rates a prompt may have: those the player plays.
constexpr int kMinPromptRate = kAdpcmMinRate;
constexpr int kMaxPromptRate = kAdpcmMaxRate;

// Reads `path`; `rate` 0 keeps the recording's own rate when the player plays it, and otherwise takes the
// nearest rate it plays. On failure returns false with a one-line reason in `error`.
bool ReadSoundFile(const std::string& path, int rate, SoundInput* input, std::string* error);
