#include "mpeg/bit_reader.h"

// Bits past the body of a damaged frame read as 0.
uint32_t ReadBitsPastBody(MpegDecoder* d, int64_t pos, int n) {
    const int64_t limit = static_cast<int64_t>(d->frameLength - 4) * 8;
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++pos) {
        uint32_t bit = 0;
        if (pos >= 0 && pos < limit) bit = (d->frameBody[pos >> 3] >> (7 - (pos & 7))) & 1;
        value = (value << 1) | bit;
    }
    return value;
}
