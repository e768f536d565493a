// Layer III joint stereo (ISO/IEC 11172-3 2.4.3.4.9; ISO/IEC 13818-3 2.4.3.2 for the LSF intensity
// positions): middle/side stereo and intensity stereo. In an intensity-coded band the right channel's
// scale factors are the intensity positions; the band carries only the left channel's values, which are
// split between the two channels by the position's pair of factors. Intensity coding starts above the
// highest line of the right channel that is not zero, per window for short blocks.
//
// MPEG-1 and LSF streams differ in three points. MPEG-1 position 7 marks a band that is not intensity
// coded; in an LSF stream that is the largest value of the band's scale-factor width instead. An MPEG-1
// search for the right channel's highest nonzero long-block line stops at line 1, so band 0 is never
// intensity coded; an LSF right channel that is all zero makes every band intensity coded. The last band
// (long band 21, short band 12) carries no position of its own and takes that of the band below it; when
// the band below lies under the intensity bound, an LSF stream codes the last band with position 0
// (factors 1 and 1), while MPEG-1 leaves it uncoded.
#include "mpeg/layer3.h"

namespace {

// Marks a line that is not intensity coded.
constexpr int32_t kNoIntensity = -1;
// The MPEG-1 position that marks a band as not intensity coded.
constexpr int32_t kIllegalPosition = 7;

// 1/sqrt(2) in Q24, rounded up.
constexpr int32_t kInvSqrt2 = 11863284;

struct IntensityMap {
    int32_t pos[kGranuleLines];
    int32_t factors[kGranuleLines][2];
    const int32_t (*table)[2];
    int32_t tableSize;

    // Lines [first, end) take position p, unless p is the band's illegal value (or outside the table,
    // which the scale-factor widths rule out).
    void Fill(int first, int end, int32_t p, int32_t illegal) {
        if (p == illegal || p < 0 || p >= tableSize) p = kNoIntensity;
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

// What the stream's kind changes in the intensity rules.
struct IntensityRules {
    const ScaleFactors& sf;      // the right channel's scale factors: the positions
    const ScaleFactors* limits;  // LSF: each position's illegal value; MPEG-1: null (7 everywhere)
    int lowestSearchedLine;      // the highest-nonzero search takes this line without testing it
    bool lastBandAtBound;        // LSF: the last band is coded with position 0 when the bound falls on it

    int32_t LongIllegal(int b) const { return limits ? limits->longSf[b] : kIllegalPosition; }
    int32_t ShortIllegal(int w, int b) const { return limits ? limits->shortSf[w][b] : kIllegalPosition; }
};

// The last nonzero line among 0..top, searching downward; `lowest` is taken without testing it (-1 when
// every line may be zero).
int LastNonzero(const int32_t* right, int top, int lowest) {
    int i = top;
    while (i > lowest && right[i] == 0) i--;
    return i;
}

// The first long band that starts above line `line`.
int FirstBandAbove(const int32_t* longStart, int line) {
    int b = 0;
    while (longStart[b] <= line) b++;
    return b;
}

// The highest short band, among `lowest`..12, of window w with a nonzero line; `none` when there is none.
int LastNonzeroShortBand(const int32_t* shortStart, const int32_t* right, int w, int lowest, int none) {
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
// the first line of the window in band 11 (bitstream order: band, window, line).
void FillShortWindow(IntensityMap* map, const int32_t* shortStart, const IntensityRules& rules, int w,
                     int first) {
    for (int b = first; b < 12; b++) {
        int width = shortStart[b + 1] - shortStart[b];
        int low = 3 * shortStart[b] + w * width;
        map->Fill(low, low + width, rules.sf.shortSf[w][b], rules.ShortIllegal(w, b));
    }
    int width11 = shortStart[12] - shortStart[11];
    int width12 = shortStart[13] - shortStart[12];
    int low12 = 3 * shortStart[12] + w * width12;
    if (first == 12 && rules.lastBandAtBound) {
        map->Fill(low12, low12 + width12, 0, kNoIntensity);
    } else {
        map->Copy(low12, low12 + width12, 3 * shortStart[11] + w * width11);
    }
}

void MiddleSide(q24* left, q24* right, int i) {
    int32_t l = left[i];
    int32_t r = right[i];
    left[i] = Mul(WrapAdd(l, r), kInvSqrt2);
    right[i] = Mul(WrapSub(l, r), kInvSqrt2);
}

}  // namespace

void ProcessStereo(const MpegDecoder* d, int gr, q24 left[kGranuleLines], q24 right[kGranuleLines],
                   const int32_t rightQuantized[kGranuleLines], int bound) {
    if (d->mode != 1) return;
    const bool middleSide = (d->modeExtension & 2) != 0;
    const bool intensity = (d->modeExtension & 1) != 0;
    if (!intensity) {
        // Above the bound both channels are 0, and so are their sum and difference.
        if (middleSide) {
            for (int i = 0; i < bound; i++) MiddleSide(left, right, i);
        }
        return;
    }

    const Layer3State& l3 = d->l3;
    const GranuleInfo& gi0 = l3.sideInfo[0].gr[gr];
    const BandBoundaries& bands = StreamBands(d);
    const IntensityRules rules = d->lsf ? IntensityRules{l3.scaleFactors[1], &l3.lsfIsLimits, -1, true}
                                        : IntensityRules{l3.scaleFactors[1], nullptr, 0, false};
    IntensityMap map;
    map.table = d->lsf ? isRatioTableLsf[l3.sideInfo[1].gr[gr].scalefacCompress & 1] : isRatioTable;
    map.tableSize = d->lsf ? 64 : 16;
    for (int i = 0; i < kGranuleLines; i++) map.pos[i] = kNoIntensity;

    if (gi0.shortBlocks && gi0.mixedBlock) {
        // Short bands 3 to 12 by window; the long bands below line 36 only when no window has a nonzero
        // short band.
        int maxBand = 0;
        for (int w = 0; w < 3; w++) {
            int start = LastNonzeroShortBand(bands.shortStart, rightQuantized, w, 3, 2) + 1;
            if (start > maxBand) maxBand = start;
            FillShortWindow(&map, bands.shortStart, rules, w, start);
        }
        if (maxBand <= 3) {
            int b =
                FirstBandAbove(bands.longStart, LastNonzero(rightQuantized, 53, rules.lowestSearchedLine));
            for (; bands.longStart[b] < 36; b++) {
                map.Fill(bands.longStart[b], bands.longStart[b + 1], rules.sf.longSf[b],
                         rules.LongIllegal(b));
            }
        }
    } else if (gi0.shortBlocks) {
        for (int w = 0; w < 3; w++) {
            int start = LastNonzeroShortBand(bands.shortStart, rightQuantized, w, 0, -1) + 1;
            FillShortWindow(&map, bands.shortStart, rules, w, start);
        }
    } else {
        const int first = FirstBandAbove(
            bands.longStart, LastNonzero(rightQuantized, kGranuleLines - 1, rules.lowestSearchedLine));
        for (int b = first; b < 21; b++) {
            map.Fill(bands.longStart[b], bands.longStart[b + 1], rules.sf.longSf[b], rules.LongIllegal(b));
        }
        if (first == 21 && rules.lastBandAtBound) {
            map.Fill(bands.longStart[21], kGranuleLines, 0, kNoIntensity);
        } else {
            map.Copy(bands.longStart[21], kGranuleLines, bands.longStart[20]);
        }
    }

    for (int i = 0; i < kGranuleLines; i++) {
        if (map.pos[i] == kNoIntensity) {
            if (middleSide) MiddleSide(left, right, i);
        } else {
            int32_t l = left[i];
            right[i] = Mul(l, map.factors[i][1]);
            left[i] = Mul(l, map.factors[i][0]);
        }
    }
}
