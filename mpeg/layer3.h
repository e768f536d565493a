// The stages of the Layer III decoder, in the order the frame driver (layer3_frame.cpp) runs them:
// side information and scale factors, Huffman decoding, requantisation, stereo processing, reordering
// and alias reduction, IMDCT with overlap, frequency inversion (ISO/IEC 11172-3 2.4.3.4; ISO/IEC 13818-3
// for the low sampling frequencies). Only the decoder's own sources include this header.
#pragma once

#include <cstdint>

#include "mpeg/decoder.h"
#include "mpeg/layer3_state.h"
#include "mpeg/layer3_tables.h"
#include "mpeg/q24.h"

constexpr int kGranuleLines = 576;
constexpr int kSubbands = 32;
constexpr int kSlots = 18;

// The band boundaries of the decoder's current stream.
inline const BandBoundaries& StreamBands(const MpegDecoder* d) {
    return bandBoundaries[d->lsf][d->sampleRateIndex];
}

// Sums and differences of spectral and sub-band values wrap around in 32 bits, as the fixed-point forms
// require for the values beyond +-128.0 that damaged or extreme streams produce.
inline int32_t Neg(int32_t a) {
    return WrapSub(0, a);
}
template <typename... T>
inline int32_t Sum(int32_t first, T... rest) {
    uint32_t s = static_cast<uint32_t>(first);
    ((s += static_cast<uint32_t>(rest)), ...);
    return static_cast<int32_t>(s);
}

// --- Bit reservoir (layer3_frame.cpp) ---

// Reads that start beyond this bit position return zeros: the reservoir's reads never leave resvBuffer,
// whatever a damaged stream claims (a read takes at most 4 bytes from its starting byte).
constexpr int32_t kResvReadLimit = (kResvBufferBytes - 4) * 8;

// The next n bits (0..24) of the reservoir from resvBitPos, most significant first; resvBitPos += n.
inline uint32_t ReadResvBits(MpegDecoder* d, int n) {
    Layer3State& l3 = d->l3;
    int32_t pos = l3.resvBitPos;
    if (n == 0) return 0;
    l3.resvBitPos = pos + n;
    if (pos < 0 || pos > kResvReadLimit) return 0;
    const uint8_t* p = l3.resvBuffer + (pos >> 3);
    uint32_t window = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                      (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    return (window << (pos & 7)) >> (32 - n);
}

// --- Side information and scale factors (layer3_sideinfo.cpp) ---

// Results of the side-information readers.
constexpr int kSideInfoRead = 1;
constexpr int kSideInfoInvalidBlockType = 0;  // window switching with block type 0; the parse stopped

int ReadSideInfo(MpegDecoder* d);     // MPEG-1: two granules
int ReadSideInfoLsf(MpegDecoder* d);  // LSF: one granule
void ReadScaleFactors(MpegDecoder* d, int ch, int gr);
void ReadScaleFactorsLsf(MpegDecoder* d, int ch);

// The stages below carry a bound along with the lines of a granule: every line from the bound on is 0.
// Zeros stay zeros through every stage (and an all-zero sub-band's transform is the previous granule's
// overlap alone), so the stages compute the lines below the bound and fill the rest, with the same
// results as computing them.

// --- Huffman decoding (layer3_huffman.cpp) ---

// Decodes channel ch's quantised lines of granule gr from the reservoir (resvBitPos just after the
// scale factors) into `out`, in bitstream order; leaves resvBitPos at part2Start + part23Length.
// Returns the bound: the line after the last one decoded from the bitstream.
int DecodeHuffman(MpegDecoder* d, int ch, int gr, int32_t out[kGranuleLines]);

// --- Requantisation and stereo (layer3_requantize.cpp, layer3_stereo.cpp) ---

void Requantize(const MpegDecoder* d, int ch, int gr, const int32_t in[kGranuleLines], q24 out[kGranuleLines],
                int bound = kGranuleLines);
// Middle/side and intensity stereo of granule gr, both channels rewritten in place; `bound` covers the
// nonzero lines of both channels. The intensity bound is found on the right channel's Huffman values
// (`rightQuantized`): a line whose value is not 0 counts as sounding even when its gain rounds it to 0.
void ProcessStereo(const MpegDecoder* d, int gr, q24 left[kGranuleLines], q24 right[kGranuleLines],
                   const int32_t rightQuantized[kGranuleLines], int bound = kGranuleLines);

// --- Reordering, alias reduction, IMDCT, overlap (layer3_imdct.cpp) ---

// Returns the bound of `out`.
int ReorderAntialias(const MpegDecoder* d, int ch, int gr, const q24 in[kGranuleLines],
                     q24 out[kGranuleLines], int bound = kGranuleLines);
// Transforms every sub-band of `in` (destroyed) into out[slot][sub-band] and updates the channel's
// overlap: reads half overlapHalf, writes the other. Lines from `bound` on are not read (they are 0).
void HybridSynthesis(MpegDecoder* d, int ch, int gr, q24 in[kGranuleLines], q24 out[kSlots][kSubbands],
                     int bound = kGranuleLines);
// The 36-point IMDCT of one sub-band's 18 lines (destroyed), windowed, overlapped with prev; the
// second half goes to next. out is the sub-band's output column (stride 32).
void Imdct36(q24 x[18], const q24 prev[18], q24 next[18], const int32_t window[36], q24* out);
// The three 12-point IMDCTs of a short-block sub-band (lines X(3k + w)), windowed and overlapped.
void Imdct12(const q24 x[18], const q24 prev[18], q24 next[18], const int32_t window[12], q24* out);
// Negates the odd sub-bands in the odd time slots (compensating the synthesis filter bank's frequency
// inversion).
void FrequencyInversion(q24 out[kSlots][kSubbands]);
