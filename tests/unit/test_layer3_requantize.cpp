// Layer III requantisation and stereo processing: the band gains, pre-emphasis, short-window gains and
// mixed blocks; middle/side and intensity stereo with the MPEG-1 and LSF rules.
#include <gtest/gtest.h>

#include <cmath>

#include "layer3_test_util.h"

namespace {

// The exact requantised value in Q24 (floor), for comparison with the fixed-point one.
double Exact(int is, double exponent) {
    // The sign is taken off before the power and put back afterwards, because std::pow of a
    // negative base with a fractional exponent gives NaN. The last factor is 2^24, so -8 with
    // exponent 0 gives -16 * 16777216 = -268435456.
    double v = std::pow(std::abs(is), 4.0 / 3.0) * std::pow(2.0, exponent) * 16777216.0;
    return is < 0 ? -v : v;
}

// One channel and one granule on a fresh decoder. All input lines start at zero, so a test sets
// just the lines it checks. The decoder member also has to exist before pow43 is read, since the
// first decoder construction fills that table.
struct Requant {
    l3test::DecoderPtr d = l3test::NewTestDecoder();
    std::vector<int32_t> in = std::vector<int32_t>(kGranuleLines, 0);
    std::vector<q24> out = std::vector<q24>(kGranuleLines, 0);
    GranuleInfo& gi() { return d->l3.sideInfo[0].gr[0]; }
    ScaleFactors& sf() { return d->l3.scaleFactors[0]; }
    void Run() { Requantize(d.get(), 0, 0, in.data(), out.data()); }
};

TEST(Layer3Requantize, GlobalGain210IsUnity) {
    Requant r;
    r.gi().globalGain = 210;
    r.in[0] = 1;
    r.in[1] = -8;
    r.in[575] = 8206;
    r.Run();
    EXPECT_EQ(r.out[0], 16777216);
    EXPECT_EQ(r.out[1], -268435456);
    EXPECT_EQ(r.out[2], 0);
    // 8206^(4/3) is beyond the Q24 range of +-128: the value wraps in 32 bits.
    EXPECT_EQ(r.out[575], static_cast<int32_t>(static_cast<int64_t>(pow43[8206]) << 11));
}

TEST(Layer3Requantize, ScaleFactorsPreEmphasisAndStep) {
    Requant r;
    r.gi().globalGain = 210;
    r.gi().scalefacScale = 1;
    r.gi().preflag = 1;
    for (int b = 0; b < 21; b++) r.sf().longSf[b] = b == 3 ? 3 : 0;
    const int32_t* longStart = bandBoundaries[0][0].longStart;
    for (int b = 0; b < 22; b++) r.in[longStart[b]] = 1;
    r.Run();
    for (int b = 0; b < 22; b++) {
        // (scale factor + pretab) << 1 half steps of 2^(-1/2), i.e. whole steps of 1/2.
        int k = (b == 3 ? 3 : 0) + pretab[b];
        EXPECT_EQ(r.out[longStart[b]], 16777216 >> k) << "band " << b;
    }
    EXPECT_EQ(r.out[longStart[17]], 16777216 >> 3) << "preflag adds 3 to band 17";
}

TEST(Layer3Requantize, ShortWindowsTakeTheirGainAndScaleFactors) {
    Requant r;
    r.gi().shortBlocks = 1;
    r.gi().windowSwitching = 1;
    r.gi().blockType = 2;
    r.gi().globalGain = 210;
    r.gi().subblockGain[1] = 1;
    r.gi().subblockGain[2] = 2;
    r.sf().shortSf[2][5] = 1;
    const int32_t* shortStart = bandBoundaries[0][0].shortStart;
    // Bitstream order: band 5, windows 0, 1, 2, each `width` lines.
    int width = shortStart[6] - shortStart[5];
    for (int w = 0; w < 3; w++) r.in[3 * shortStart[5] + w * width] = 1;
    r.Run();
    EXPECT_EQ(r.out[3 * shortStart[5]], 16777216);
    EXPECT_EQ(r.out[3 * shortStart[5] + width], 16777216 / 4) << "subblock gain 1 scales by a quarter";
    // gain 2 (1/16) and scale factor 1 at step 2^(-1/2): 2^-4.5
    EXPECT_NEAR(r.out[3 * shortStart[5] + 2 * width], 16777216 * std::pow(2.0, -4.5), 1.0);
}

// Quiet bands of loud streams: a low global gain with large Huffman values must keep its precision.
TEST(Layer3Requantize, EveryGainKeepsItsPrecision) {
    // A step of 3 still meets all four remainders of the gain modulo 4, and so each fractional
    // power of two, while the gain's parity alternates and switches the scale factor step between
    // a half and a whole power.
    for (int gain = 0; gain < 256; gain += 3) {
        for (int is : {1, 7, 100, 1000, 8206}) {
            Requant r;
            r.gi().globalGain = gain;
            r.gi().scalefacScale = gain % 2;
            r.sf().longSf[0] = gain % 11;
            r.in[0] = is;
            r.in[1] = -is;
            r.Run();
            // Gain steps are quarter powers of two, and a scale factor unit is a half or, with
            // scalefacScale 1, a whole one. Gain 213 has scale 1 and factor 4, so the exponent is
            // 3 / 4 - 2 * 4 / 2 = -3.25.
            double exponent = (gain - 210) / 4.0 - (1 + gain % 2) * (gain % 11) / 2.0;
            double exact = Exact(is, exponent);
            if (std::fabs(exact) >= 2147483648.0) continue;  // beyond Q24's range
            // pow43's truncation (under one Q13 unit of the magnitude) and the mantissa's (2^-30).
            double tolerance = 1.0 + std::fabs(exact) * (1.0 / pow43Positive[is] + 1e-9);
            EXPECT_NEAR(r.out[0], exact, tolerance) << "gain " << gain << " value " << is;
            EXPECT_NEAR(r.out[1], -exact, tolerance + 1) << "gain " << gain << " value " << -is;
        }
    }
}

TEST(Layer3Requantize, MixedBlocksScaleLongBandsBelowLine36AndShortBandsAbove) {
    for (int lsf : {0, 1}) {
        Requant r;
        r.d->lsf = lsf;
        r.gi().shortBlocks = 1;
        r.gi().windowSwitching = 1;
        r.gi().blockType = 2;
        r.gi().mixedBlock = 1;
        r.gi().globalGain = 210;
        r.gi().subblockGain[2] = 1;
        const BandBoundaries& bands = bandBoundaries[lsf][0];
        for (int b = 0; bands.longStart[b] < 36; b++) r.sf().longSf[b] = 2 * b;
        for (int w = 0; w < 3; w++) {
            for (int b = 3; b < 12; b++) r.sf().shortSf[w][b] = b;
        }
        for (int i = 0; i < kGranuleLines; i++) r.in[i] = 1;
        r.Run();
        for (int b = 0; bands.longStart[b] < 36; b++) {
            EXPECT_EQ(r.out[bands.longStart[b]], 16777216 >> b) << lsf << " long band " << b;
        }
        for (int b = 3; b < 12; b++) {
            int width = bands.shortStart[b + 1] - bands.shortStart[b];
            for (int w = 0; w < 3; w++) {
                // Window 2 loses another factor of 4 through its subblock gain. For band 4 in
                // window 2 the exponent is -2 - 2 = -4, which gives 1048576; odd bands give
                // irrational values, hence the tolerance of one unit.
                double exact = 16777216.0 * std::pow(2.0, -2.0 * (w == 2) - b / 2.0);
                EXPECT_NEAR(r.out[3 * bands.shortStart[b] + w * width], exact, 1.0)
                    << lsf << " short " << b << w;
            }
        }
    }
}

// --- Stereo ---

struct Stereo {
    l3test::DecoderPtr d = l3test::NewTestDecoder();
    std::vector<q24> left = std::vector<q24>(kGranuleLines, 0);
    std::vector<q24> right = std::vector<q24>(kGranuleLines, 0);
    // Mode 1 is joint stereo. In the mode extension bit 0 turns on intensity stereo and bit 1
    // middle/side, so 1, 2 and 3 select intensity, middle/side or both.
    explicit Stereo(int modeExtension, int lsf = 0) {
        d->stereo = 1;
        d->mode = 1;
        d->modeExtension = modeExtension;
        d->lsf = lsf;
    }
    // The right channel's Huffman values: by default nonzero exactly where `right` is.
    std::vector<int32_t> quantized;
    // In intensity-coded bands the right channel has no factors of its own, and its scale factor
    // slots carry the intensity positions.
    ScaleFactors& positions() { return d->l3.scaleFactors[1]; }
    void Run() {
        // The copy is taken at run time, so `right` has to be filled before Run. It is a separate
        // buffer because ProcessStereo overwrites `right`.
        if (quantized.empty()) quantized = right;
        ProcessStereo(d.get(), 0, left.data(), right.data(), quantized.data());
    }
};

TEST(Layer3Stereo, MiddleSideMakesLeftAndRightFromSumAndDifference) {
    Stereo s(2);
    s.left[0] = s.right[0] = 16777216;
    s.left[1] = 16777216;
    s.Run();
    EXPECT_EQ(s.left[0], 23726568);
    EXPECT_EQ(s.right[0], 0);
    EXPECT_EQ(s.left[1], 11863284);
    EXPECT_EQ(s.right[1], 11863284);
}

TEST(Layer3Stereo, OtherModesAreLeftAlone) {
    for (int mode : {0, 2}) {
        Stereo s(3);
        s.d->mode = mode;
        s.left[0] = 5;
        s.right[0] = 7;
        s.Run();
        EXPECT_EQ(s.left[0], 5);
        EXPECT_EQ(s.right[0], 7);
    }
}

TEST(Layer3Stereo, Mpeg1IntensityStartsAboveTheRightChannelsLastLine) {
    const int32_t* longStart = bandBoundaries[0][0].longStart;
    for (int p = 0; p < 21; p++) {
        Stereo s(1);
        for (int b = 0; b < 21; b++) s.positions().longSf[b] = 3;
        s.positions().longSf[20] = 6;
        for (int i = 0; i < kGranuleLines; i++) s.left[i] = 1 << 20;
        // Right channel nonzero up to band p (band 0: all zero).
        if (p > 0) s.right[longStart[p]] = 1000;
        s.Run();
        int first = p + 1;  // band 0 is never intensity coded in MPEG-1
        for (int b = 0; b < 22; b++) {
            int line = longStart[b];
            // Band 21 has no position of its own and shares that of band 20. When the right
            // channel reaches into band 20, that band is not intensity coded, so band 21 stays
            // uncoded as well.
            if (b < first || (b == 21 && first > 20)) {
                EXPECT_EQ(s.left[line], 1 << 20) << p << " " << b;
            } else if (b < 20) {
                EXPECT_EQ(s.left[line], 1 << 19) << "position 3 halves, band " << b;
                EXPECT_EQ(s.right[line], 1 << 19) << "position 3 halves, band " << b;
            } else {
                // Bands 20 and 21: position 6 sends everything to the left.
                EXPECT_EQ(s.left[line], Mul(1 << 20, 16777215)) << b;
                EXPECT_EQ(s.right[line], 0) << b;
            }
        }
    }
}

// A right-channel line whose Huffman value is not 0 but whose gain rounds it to 0 still bounds the
// intensity coding: the bound follows what was coded, not what it became.
TEST(Layer3Stereo, IntensityBoundFollowsTheHuffmanValues) {
    const int32_t* longStart = bandBoundaries[0][0].longStart;
    for (bool coded : {false, true}) {
        Stereo s(1);
        for (int b = 0; b < 21; b++) s.positions().longSf[b] = 3;
        for (int i = 0; i < kGranuleLines; i++) s.left[i] = 1 << 20;
        s.quantized.assign(kGranuleLines, 0);
        if (coded) s.quantized[longStart[10]] = 1;  // requantised to 0: `right` stays all zero
        s.Run();
        for (int b = 1; b < 20; b++) {
            bool intensity = !coded || b > 10;
            EXPECT_EQ(s.left[longStart[b]], intensity ? 1 << 19 : 1 << 20) << coded << " band " << b;
        }
    }
}

TEST(Layer3Stereo, Mpeg1PositionSevenIsNotIntensityCoded) {
    Stereo s(3);
    for (int b = 0; b < 21; b++) s.positions().longSf[b] = 7;
    s.left[100] = 16777216;
    s.right[100] = 0;
    s.Run();
    // Middle/side instead.
    EXPECT_EQ(s.left[100], 11863284);
    EXPECT_EQ(s.right[100], 11863284);
}

TEST(Layer3Stereo, ShortWindowsFindTheirOwnBoundAndBand12FollowsBand11) {
    Stereo s(1);
    s.d->l3.sideInfo[0].gr[0].shortBlocks = 1;
    const int32_t* shortStart = bandBoundaries[0][0].shortStart;
    auto line = [&](int band, int w) {
        return 3 * shortStart[band] + w * (shortStart[band + 1] - shortStart[band]);
    };
    for (int w = 0; w < 3; w++) {
        for (int b = 0; b < 12; b++) s.positions().shortSf[w][b] = 3;
        s.positions().shortSf[w][11] = 0;
    }
    for (int i = 0; i < kGranuleLines; i++) s.left[i] = 1 << 20;
    s.right[line(5, 1)] = 1;  // window 1: nonzero up to band 5
    s.Run();
    for (int b = 0; b < 13; b++) {
        // Window 0 and 2: every band is intensity coded; window 1 from band 6.
        for (int w = 0; w < 3; w++) {
            bool coded = w != 1 || b >= 6;
            // Position 3 halves the value, and position 0 sends it all to the right, which leaves
            // 0 on the left. Band 12 has no position and takes the 0 of band 11. Short band 0 is
            // intensity coded too, unlike the first long band in MPEG-1.
            int32_t expectLeft = !coded ? 1 << 20 : b < 11 ? 1 << 19 : 0;  // position 0 of band 11 and 12
            EXPECT_EQ(s.left[line(b, w)], expectLeft) << "band " << b << " window " << w;
        }
    }
}

TEST(Layer3Stereo, LsfRightChannelOfZerosCodesEveryBand) {
    Stereo s(1, 1);
    const int32_t* longStart = bandBoundaries[1][0].longStart;
    for (int b = 0; b < 21; b++) s.positions().longSf[b] = 2;  // even: (1, k)
    for (int b = 0; b < 21; b++) s.d->l3.lsfIsLimits.longSf[b] = 15;
    for (int i = 0; i < kGranuleLines; i++) s.left[i] = 16777216;
    s.Run();
    for (int b = 0; b < 22; b++) {
        EXPECT_EQ(s.left[longStart[b]], 16777216) << b;
        // The left value is 1.0, so the right output is the table ratio itself, about 2^(-1/4).
        // Band 0 is coded here, and band 21 follows band 20.
        EXPECT_EQ(s.right[longStart[b]], isRatioTableLsf[0][2][1]) << b;
    }
}

TEST(Layer3Stereo, LsfIllegalPositionIsTheLargestValueOfItsWidth) {
    Stereo s(3, 1);
    const int32_t* longStart = bandBoundaries[1][0].longStart;
    for (int b = 0; b < 21; b++) {
        s.positions().longSf[b] = b % 2 ? 7 : 3;
        // Position 7 appears with two limits. Bands 1, 5, 9 and so on have limit 7 and are
        // illegal; bands 3, 7, 11 and so on have limit 15, where the same 7 is an ordinary
        // position.
        s.d->l3.lsfIsLimits.longSf[b] = b % 4 == 1 ? 7 : 15;
    }
    for (int i = 0; i < kGranuleLines; i++) s.left[i] = 16777216;
    s.Run();
    for (int b = 0; b < 21; b++) {
        int line = longStart[b];
        if (b % 4 == 1) {
            EXPECT_EQ(s.left[line], 11863284) << "illegal position: middle/side, band " << b;
        } else {
            int p = b % 2 ? 7 : 3;
            // Odd positions weaken the left side only. Position 7 means four steps of 2^(-1/4), so
            // left is halved and right gets the full value.
            EXPECT_EQ(s.left[line], Mul(16777216, isRatioTableLsf[0][p][0])) << b;
            EXPECT_EQ(s.right[line], Mul(16777216, isRatioTableLsf[0][p][1])) << b;
        }
    }
}

TEST(Layer3Stereo, LsfLastBandAtTheBoundTakesPositionZero) {
    for (int lsf : {0, 1}) {
        Stereo s(1, lsf);
        const int32_t* longStart = bandBoundaries[lsf][0].longStart;
        for (int b = 0; b < 21; b++) {
            s.positions().longSf[b] = 5;
            s.d->l3.lsfIsLimits.longSf[b] = 31;
        }
        for (int i = 0; i < kGranuleLines; i++) s.left[i] = 1 << 22;
        s.right[longStart[21] - 1] = 9;  // the right channel reaches the top of band 20
        s.Run();
        int line = longStart[21];
        if (lsf) {
            // Position 0 in LSF copies the left value to both sides. Had the band taken position 5
            // from band 20, the left side would be scaled by 2^(-3/4) instead.
            EXPECT_EQ(s.left[line], 1 << 22);
            EXPECT_EQ(s.right[line], 1 << 22);
        } else {
            EXPECT_EQ(s.left[line], 1 << 22) << "MPEG-1 leaves the last band uncoded";
            EXPECT_EQ(s.right[line], 0);
        }
    }
}

}  // namespace
