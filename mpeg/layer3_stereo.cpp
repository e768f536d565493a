// Layer III joint stereo (ISO/IEC 11172-3 2.4.3.4.9; ISO/IEC 13818-3 2.4.3.2 for the LSF intensity
// positions): middle/side stereo and intensity stereo. In an intensity-coded band the right channel's
// scale factors are the intensity positions; the band carries only the left channel's values, which are
// split between the two channels by the position's pair of factors. Intensity coding starts above the
// highest line of the right channel that is not zero, per window for short blocks.
#include "mpeg/layer3.h"

namespace {

// Marks a line that is not intensity coded, for MPEG-1 and LSF streams alike.
constexpr int32_t kNoIntensity = 7;

// 1/sqrt(2) in Q24, rounded up.
constexpr int32_t kInvSqrt2 = 11863284;

struct IntensityMap {
    int32_t pos[kGranuleLines];
    int32_t factors[kGranuleLines][2];
    const int32_t (*table)[2];

    void Fill(int first, int end, int32_t p) {
        for (int i = first; i < end; i++) {
            pos[i] = p;
            if (p != kNoIntensity) {
                factors[i][0] = table[p][0];
                factors[i][1] = table[p][1];
            }
        }
    }

    // Lines [first, end) take the position (and factors) of line `from`.
    void Copy(int first, int end, int from) {
        for (int i = first; i < end; i++) {
            pos[i] = pos[from];
            if (pos[from] != kNoIntensity) {
                factors[i][0] = factors[from][0];
                factors[i][1] = factors[from][1];
            }
        }
    }
};

// The last nonzero line among 0..top, searching downward and taking line 0 without testing it.
int LastNonzero(const q24* right, int top) {
    int i = top;
    while (i > 0 && right[i] == 0) i--;
    return i;
}

// The first long band that starts above line `line`.
int FirstBandAbove(const int32_t* longStart, int line) {
    int b = 0;
    while (longStart[b] <= line) b++;
    return b;
}

// The highest short band, among `lowest`..12, of window w with a nonzero line; `none` when there is none.
int LastNonzeroShortBand(const int32_t* shortStart, const q24* right, int w, int lowest, int none) {
    for (int b = 12; b >= lowest; b--) {
        int width = shortStart[b + 1] - shortStart[b];
        int low = 3 * shortStart[b] + w * width;
        for (int i = low + width - 1; i >= low; i--) {
            if (right[i] != 0) return b;
        }
    }
    return none;
}

// Fills window w of short bands first..11 from the right channel's short scale factors, and band 12 from
// the first line of the window in band 11.
void FillShortWindow(IntensityMap* map, const int32_t* shortStart, const ScaleFactors& sf, int w, int first) {
    for (int b = first; b < 12; b++) {
        int width = shortStart[b + 1] - shortStart[b];
        int low = 3 * shortStart[b] + w * width;
        map->Fill(low, low + width, sf.shortSf[w][b]);
    }
    int width11 = shortStart[12] - shortStart[11];
    int width12 = shortStart[13] - shortStart[12];
    int low12 = 3 * shortStart[12] + w * width12;
    map->Copy(low12, low12 + width12, 3 * shortStart[11] + w * width11);
}

}  // namespace

void ProcessStereo(const MpegDecoder* d, int gr, q24 left[kGranuleLines], q24 right[kGranuleLines]) {
    if (d->mode != 1) return;
    const bool middleSide = (d->modeExtension & 2) != 0;
    const bool intensity = (d->modeExtension & 1) != 0;
    if (!middleSide && !intensity) return;

    if (!intensity) {
        for (int i = 0; i < kGranuleLines; i++) {
            int32_t l = left[i];
            int32_t r = right[i];
            left[i] = Mul(WrapAdd(l, r), kInvSqrt2);
            right[i] = Mul(WrapSub(l, r), kInvSqrt2);
        }
        return;
    }

    const Layer3State& l3 = d->l3;
    const GranuleInfo& gi0 = l3.sideInfo[0].gr[gr];
    const ScaleFactors& sf = l3.scaleFactors[1];
    const BandBoundaries& bands = StreamBands(d);
    IntensityMap map;
    map.table = d->lsf ? isRatioTableLsf[l3.sideInfo[1].gr[gr].scalefacCompress & 1] : isRatioTable;
    for (int i = 0; i < kGranuleLines; i++) map.pos[i] = kNoIntensity;

    if (gi0.shortBlocks && gi0.mixedBlock) {
        int maxBand = 0;
        for (int w = 0; w < 3; w++) {
            int start = LastNonzeroShortBand(bands.shortStart, right, w, 3, 2) + 1;
            if (start > maxBand) maxBand = start;
            FillShortWindow(&map, bands.shortStart, sf, w, start);
        }
        if (maxBand <= 3) {
            int b = FirstBandAbove(bands.longStart, LastNonzero(right, 53));
            for (; b < 8; b++) map.Fill(bands.longStart[b], bands.longStart[b + 1], sf.longSf[b]);
        }
    } else if (gi0.shortBlocks) {
        for (int w = 0; w < 3; w++) {
            int start = LastNonzeroShortBand(bands.shortStart, right, w, 0, -1) + 1;
            FillShortWindow(&map, bands.shortStart, sf, w, start);
        }
    } else {
        int b = FirstBandAbove(bands.longStart, LastNonzero(right, kGranuleLines - 1));
        for (; b < 21; b++) map.Fill(bands.longStart[b], bands.longStart[b + 1], sf.longSf[b]);
        map.Copy(bands.longStart[21], kGranuleLines, bands.longStart[20]);
    }

    for (int i = 0; i < kGranuleLines; i++) {
        int32_t l = left[i];
        int32_t r = right[i];
        if (map.pos[i] == kNoIntensity) {
            if (middleSide) {
                left[i] = Mul(WrapAdd(l, r), kInvSqrt2);
                right[i] = Mul(WrapSub(l, r), kInvSqrt2);
            }
        } else {
            right[i] = Mul(l, map.factors[i][1]);
            left[i] = Mul(l, map.factors[i][0]);
        }
    }
}
