// Layer III requantisation (ISO/IEC 11172-3 2.4.3.4.7): each quantised line becomes
//   sign(is) * |is|^(4/3) * 2^((global_gain - 210) / 4) * 2^-(scalefac_multiplier * (scalefac + preflag *
//   pretab)), times 2^(-2 subblock_gain) for short windows,
// in Q24. All the gain terms are powers of 2^(1/4), so a band's gain is 2^(e/4) for an integer e, held
// exactly as a Q30 mantissa 2^(r/4) and a shift (e = 4q + r). Each line then takes one 64-bit product of
// the mantissa and its Q13 magnitude |is|^(4/3), shifted right (toward minus infinity) to Q24; the result
// keeps the low 32 bits, so values beyond +-128.0 wrap.
//
// The gain is not formed as a Q19 global gain times a Q24 scale factor: that form loses the gain of
// quiet bands altogether (the Q19 gain is 0 below global_gain 134) and is off by up to a few percent in
// the range above, which audibly distorts streams that code loud signals with large Huffman values and a
// low global gain.
#include "mpeg/layer3.h"

namespace {

// A band's gain 2^(e/4): out = (pow43[is] * mantissa) >> shift.
struct BandGain {
    int32_t mantissa;
    int shift;
};

// e in quarter steps. The Q13 magnitude times the Q30 mantissa is Q43; Q24 needs a shift of 19 - q. Gains
// so small that the shift passes 63 give 0 (or -1 below zero), which is what they round to.
BandGain GainOf(int32_t quarters) {
    int32_t q = quarters >> 2;  // floor(e / 4)
    int shift = 19 - q;
    return {requantMantissa[quarters & 3], shift < 63 ? shift : 63};
}

// Quarter steps of the global gain.
int32_t GlobalQuarters(const GranuleInfo& gi) {
    return gi.globalGain - 210;
}

// A long band: 2^(-(scalefac + preflag * pretab) * (1 + scalefac_scale) / 2).
BandGain LongGain(const GranuleInfo& gi, const ScaleFactors& sf, int band) {
    int32_t k = sf.longSf[band] + (gi.preflag ? pretab[band] : 0);
    return GainOf(GlobalQuarters(gi) - 2 * (k << gi.scalefacScale));
}

// A short band's window: 2^(-2 subblock_gain - (1 + scalefac_scale) * scalefac / 2).
BandGain ShortGain(const GranuleInfo& gi, const ScaleFactors& sf, int band, int window) {
    return GainOf(GlobalQuarters(gi) - 8 * gi.subblockGain[window] -
                  2 * (1 + gi.scalefacScale) * sf.shortSf[window][band]);
}

void ScaleLines(const int32_t* in, q24* out, int count, BandGain gain) {
#if defined(__arm__)
    // A 32-bit core shifts a 64-bit value by a variable count with a handful of instructions and a test;
    // the band's shift is fixed, so its two words are shifted by fixed counts instead: the same low 32
    // bits of the product shifted right by `shift` (8 to 63).
    if (gain.shift >= 32) {
        const int high = gain.shift - 32;
        for (int i = 0; i < count; i++) {
            const int64_t product = static_cast<int64_t>(gain.mantissa) * pow43[in[i]];
            out[i] = static_cast<int32_t>(product >> 32) >> high;
        }
        return;
    }
    if (gain.shift > 0) {
        const int low = gain.shift;
        const int up = 32 - gain.shift;
        for (int i = 0; i < count; i++) {
            const int64_t product = static_cast<int64_t>(gain.mantissa) * pow43[in[i]];
            out[i] =
                static_cast<int32_t>((static_cast<uint32_t>(product) >> low) |
                                     (static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32) << up));
        }
        return;
    }
#endif
    for (int i = 0; i < count; i++) out[i] = MulShift(gain.mantissa, pow43[in[i]], gain.shift);
}

// Short bands first..12 in bitstream order (band, then window, then line) up to the band that holds
// line `bound`; the lines above are 0. Returns the first line not written.
int ScaleShortBands(const GranuleInfo& gi, const ScaleFactors& sf, const int32_t* shortStart, int first,
                    const int32_t* in, q24* out, int bound) {
    int b = first;
    for (; b < 13 && 3 * shortStart[b] < bound; b++) {
        int width = shortStart[b + 1] - shortStart[b];
        for (int w = 0; w < 3; w++) {
            int start = 3 * shortStart[b] + w * width;
            ScaleLines(in + start, out + start, width, ShortGain(gi, sf, b, w));
        }
    }
    return 3 * shortStart[b];
}

void ZeroFrom(q24* out, int first) {
    for (int i = first; i < kGranuleLines; i++) out[i] = 0;
}

}  // namespace

void Requantize(const MpegDecoder* d, int ch, int gr, const int32_t in[kGranuleLines], q24 out[kGranuleLines],
                int bound) {
    const GranuleInfo& gi = d->l3.sideInfo[ch].gr[gr];
    const ScaleFactors& sf = d->l3.scaleFactors[ch];
    const BandBoundaries& bands = StreamBands(d);

    if (!gi.shortBlocks) {
        int b = 0;
        for (; b < 22 && bands.longStart[b] < bound; b++) {
            int start = bands.longStart[b];
            ScaleLines(in + start, out + start, bands.longStart[b + 1] - start, LongGain(gi, sf, b));
        }
        ZeroFrom(out, bands.longStart[b]);
        return;
    }
    if (!gi.mixedBlock) {
        ZeroFrom(out, ScaleShortBands(gi, sf, bands.shortStart, 0, in, out, bound));
        return;
    }
    // Mixed blocks: lines 0 to 35 (the two long sub-bands) take long bands, the lines from 36 on short
    // bands 3 to 12. In MPEG-1 long band 8 starts at line 36; in LSF streams (where it starts at line 54)
    // the short bands start at line 36 as well, after long bands 0 to 5.
    constexpr int kMixedSwitch = 36;
    for (int b = 0; bands.longStart[b] < kMixedSwitch; b++) {
        int start = bands.longStart[b];
        int end = bands.longStart[b + 1] < kMixedSwitch ? bands.longStart[b + 1] : kMixedSwitch;
        ScaleLines(in + start, out + start, end - start, LongGain(gi, sf, b));
    }
    ZeroFrom(out, ScaleShortBands(gi, sf, bands.shortStart, 3, in, out, bound));
}
