// Decodes a whole MPEG audio file with the project's decoder, block after block as the prompt player
// reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"

namespace mpegtest {

// Every sample of the file (interleaved when stereo); empty when the decoder finds no stream.
inline std::vector<int16_t> DecodeAll(const std::string& path) {
    std::vector<int16_t> samples;
    MpegDecoder* d = NewMPEG(path.c_str(), 0, -1);
    if (!d) return samples;
    while (AudioBlock* block = ReadMPEG(512, d)) {
        samples.insert(samples.end(), BlockSamples(block), BlockSamples(block) + block->size / 2);
        va_free(block);
    }
    FreeMPEG(d);
    return samples;
}

}  // namespace mpegtest
