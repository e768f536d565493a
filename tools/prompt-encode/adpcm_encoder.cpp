/*
 * Picks ADPCM codes by trying them on copies of the decoder. For each input sample, EncodePrompt
 * asks BestPath for the first code of the cheapest path over the coming samples, then applies that
 * code to its own decoder state, so later choices start from the state the player will have
 * reached. Codes are packed in pairs behind the header. SnrDb compares two sample lists and shares
 * no state with the encoder.
 */
#include "tools/prompt-encode/adpcm_encoder.h"

#include <cmath>
#include <limits>

#include "prompts/adpcm.h"

namespace {

int64_t Squared(int64_t v) {
    return v * v;
}

// The smallest squared error reachable over `depth` samples from state `d`, and the first code of that
// path in `best`.
int64_t BestPath(const AdpcmDecoder& d, const int16_t* target, int depth, int* best) {
    int64_t bestError = std::numeric_limits<int64_t>::max();
    for (int code = 0; code < 16; ++code) {
        AdpcmDecoder next = d;
        int64_t error = Squared(AdpcmDecodeCode(&next, code) - target[0]);
        // Squares only add, so a path that already costs as much as the best one is dropped before
        // the recursion. On a tie the lower code stays.
        if (error >= bestError) continue;
        if (depth > 1) {
            int unused;
            error += BestPath(next, target + 1, depth - 1, &unused);
        }
        if (error < bestError) {
            bestError = error;
            *best = code;
        }
    }
    return bestError;
}

}  // namespace

EncodedPrompt EncodePrompt(const std::vector<int16_t>& mono, int rate, int lookahead) {
    EncodedPrompt out;
    out.file = {static_cast<uint8_t>(rate & 0xFF), static_cast<uint8_t>((rate >> 8) & 0xFF), 0, 0};
    // An odd count is padded with the last sample: a byte always holds two codes.
    std::vector<int16_t> input = mono;
    // An empty input counts as even, so back() is not called on it.
    if (input.size() % 2) input.push_back(input.back());
    if (lookahead < 1) lookahead = 1;
    AdpcmDecoder d{0, 0};
    uint8_t pending = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        // Shortens the search near the end so that it does not read past the input: with a
        // lookahead of 2 and one sample left, the depth is 1.
        int depth = static_cast<int>(std::min<size_t>(static_cast<size_t>(lookahead), input.size() - i));
        int code = 0;
        BestPath(d, input.data() + i, depth, &code);
        out.reconstruction.push_back(AdpcmDecodeCode(&d, code));
        if (i % 2 == 0) {
            pending = static_cast<uint8_t>(code << 4);
        } else {
            out.file.push_back(static_cast<uint8_t>(pending | code));
        }
    }
    return out;
}

double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
    size_t n = std::min(original.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        double s = original[i];
        double e = s - decoded[i];
        signal += s * s;
        noise += e * e;
    }
    // Tested before the division by `noise`; two empty inputs end here too.
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(signal / noise);
}
