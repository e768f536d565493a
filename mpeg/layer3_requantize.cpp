// Layer III requantisation (ISO/IEC 11172-3 2.4.3.4.7): each quantised line becomes
// sign(is) * |is|^(4/3) * 2^((global_gain - 210) / 4) * 2^-(scalefac_multiplier * (scalefac + preflag *
// pretab)), with 2^(-2 subblock_gain) for short windows, in Q24. The band factor is formed once per band
// (or per window run) from the Q19 gain and a Q24 scale factor, then applied to the Q13 magnitude.
#include "mpeg/layer3.h"

namespace {

// Scale-factor exponents of damaged or LSF intensity streams can pass the tables' ends; the lines they
// concern are zero in valid streams, so the last entry serves.
int32_t LongScale(int32_t k) {
    return longScaleTable[k < 39 ? k : 39];
}
int32_t ShortScale(const GranuleInfo& gi, int window, int32_t factor) {
    return shortScaleTable[gi.subblockGain[window]][gi.scalefacScale][factor < 15 ? factor : 15];
}

int32_t LongExponent(const GranuleInfo& gi, const ScaleFactors& sf, int band) {
    int32_t k = sf.longSf[band] + (gi.preflag ? pretab[band] : 0);
    return k << gi.scalefacScale;
}

void ScaleLines(const int32_t* in, q24* out, int count, int32_t factor) {
    for (int i = 0; i < count; i++) out[i] = MulShift(factor, pow43[in[i]], 13);
}

}  // namespace

void Requantize(const MpegDecoder* d, int ch, int gr, const int32_t in[kGranuleLines],
                q24 out[kGranuleLines]) {
    const GranuleInfo& gi = d->l3.sideInfo[ch].gr[gr];
    const ScaleFactors& sf = d->l3.scaleFactors[ch];
    const BandBoundaries& bands = StreamBands(d);
    const int32_t g = globalGainTable[gi.globalGain];

    if (!gi.shortBlocks) {
        for (int b = 0; b < 22; b++) {
            int32_t f = MulShift(g, LongScale(LongExponent(gi, sf, b)), 19);
            int start = bands.longStart[b];
            ScaleLines(in + start, out + start, bands.longStart[b + 1] - start, f);
        }
        return;
    }

    if (!gi.mixedBlock) {
        // Bitstream order: band, then window, then line.
        for (int b = 0; b < 13; b++) {
            int width = bands.shortStart[b + 1] - bands.shortStart[b];
            for (int w = 0; w < 3; w++) {
                int start = 3 * bands.shortStart[b] + w * width;
                int32_t f = MulShift(g, ShortScale(gi, w, sf.shortSf[w][b]), 19);
                ScaleLines(in + start, out + start, width, f);
            }
        }
        return;
    }

    // Mixed blocks: the gain first, then the scale factor of each line's band. Lines 0 to 35 (the two long
    // sub-bands) take long bands; from line 36 on, short bands 3 to 12 in bitstream order. In MPEG-1 the
    // long band boundary 8 is line 36; LSF streams switch at line 36 too (their long bands 0 to 5).
    constexpr int kMixedSwitch = 36;
    for (int b = 0; bands.longStart[b] < kMixedSwitch; b++) {
        int32_t scale = LongScale(LongExponent(gi, sf, b));
        int end = bands.longStart[b + 1] < kMixedSwitch ? bands.longStart[b + 1] : kMixedSwitch;
        for (int j = bands.longStart[b]; j < end; j++)
            out[j] = MulShift(MulShift(g, pow43[in[j]], 8), scale, 24);
    }
    for (int b = 3; b < 13; b++) {
        int width = bands.shortStart[b + 1] - bands.shortStart[b];
        for (int w = 0; w < 3; w++) {
            int start = 3 * bands.shortStart[b] + w * width;
            int32_t scale = ShortScale(gi, w, sf.shortSf[w][b]);
            for (int j = start; j < start + width; j++)
                out[j] = MulShift(MulShift(g, pow43[in[j]], 8), scale, 24);
        }
    }
}
