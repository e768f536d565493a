// Reading a 16-bit PCM WAV recording, defensively: every way the file can be unusable has its message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavInput {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved when stereo
};

// Reads `path`; on failure returns false with a one-line reason in `error`.
bool ReadWavFile(const std::string& path, WavInput* wav, std::string* error);
// The same for a file already in memory.
bool ParseWav(const std::vector<uint8_t>& bytes, WavInput* wav, std::string* error);

// One channel: a stereo recording is mixed down to the mean of its channels (rounded toward minus
// infinity, so equal channels give the channel itself).
std::vector<int16_t> MixDown(const WavInput& wav);
