// The bit reader of a frame's body: the Layer I and II allocations, scale factors and samples and
// the Layer III side information are read through it. (Layer III's main data has its own
// reader, over the bit reservoir, in the Huffman stage.)
#pragma once

#include <cstdint>

#include "mpeg/decoder.h"

// The next n bits (n = 0..32) of frameBody from bitPos, most significant first; bitPos += n. Bits past
// the current frame's body read as 0, so a damaged frame never reads outside frameBody.
uint32_t ReadBitsPastBody(MpegDecoder* d, int64_t pos, int n);
inline uint32_t ReadBits(MpegDecoder* d, int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
        // The quick way needs the n bits inside the body (which a header keeps well before the end of
        // frameBody); anything else goes the bit-by-bit way, which gives the same bits.
#if defined(__arm__)
    // In 32 bits, which a 32-bit board tests at half the cost, with the body's size checked as well.
    const int32_t pos = d->bitPos;
    d->bitPos = static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(n));
    const uint32_t bodyBytes = static_cast<uint32_t>(d->frameLength) - 4u;
    if (n > 25 || pos < 0 || bodyBytes > kFrameBodyBytes - 4u ||
        static_cast<uint32_t>(pos) + static_cast<uint32_t>(n) > bodyBytes * 8u)
        return ReadBitsPastBody(d, pos, n);
#else
    const int64_t pos = d->bitPos;
    const int64_t limit = static_cast<int64_t>(d->frameLength - 4) * 8;
    d->bitPos = static_cast<int32_t>(pos + n);
    if (n > 25 || pos < 0 || pos + n > limit) return ReadBitsPastBody(d, pos, n);
#endif
    // Within the body: four bytes hold the n bits wherever they start.
    const uint8_t* p = d->frameBody + (pos >> 3);
    uint32_t word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                    (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return (word << (pos & 7)) >> (32 - n);
}
