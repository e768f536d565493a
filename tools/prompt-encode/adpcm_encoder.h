// The ADPCM prompt encoder: 16-bit mono PCM to the ".m" prompt format the player decodes.
//
// A ".m" prompt is a 4-byte header (the rate, 16-bit little-endian, then two unused bytes) followed by
// 4-bit codes, two per byte, high nibble first. The encoder runs the player's own decoder beside it: each
// code is the one whose reconstruction comes closest to the input, looking `lookahead` samples ahead
// (1: the closest sample now; more: the closest path over the next samples).
#pragma once

#include <cstdint>
#include <vector>

struct EncodedPrompt {
    std::vector<uint8_t> file;            // header and codes: the ".m" file
    std::vector<int16_t> reconstruction;  // what the player's decoder makes of it
};

constexpr int kPromptHeaderBytes = 4;

EncodedPrompt EncodePrompt(const std::vector<int16_t>& mono, int rate, int lookahead = 2);

// Signal-to-noise ratio of `decoded` against `original` in dB (over the shorter length); +infinity when
// they are equal.
double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded);
