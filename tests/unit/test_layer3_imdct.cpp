// Layer III reordering, alias reduction, IMDCT with overlap and frequency inversion, against
// floating-point forms of ISO/IEC 11172-3's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "layer3_test_util.h"

namespace {

const double kPi = std::acos(-1.0);
// One in Q24, which scales the floating-point references to the integers under test.
constexpr double kOne = 16777216.0;

// The standard's window of block type `type` (without the transform's folded factors).
double StandardWindow(int type, int i) {
    // Half a sine period over 36 samples. Types 1 and 3 keep one half of it and replace the other.
    double normal = std::sin(kPi * (i + 0.5) / 36);
    switch (type) {
        // The long rise, then a flat top at 18 to 23, a short fall at 24 to 29 (0.991 down to
        // 0.131) and zeros, so the tail overlaps only with a short block's window.
        case 1:
            return i < 18 ? normal : i < 24 ? 1 : i < 30 ? std::sin(kPi * (i - 18 + 0.5) / 12) : 0;
        // Type 1 mirrored: the value at i equals type 1's at 35 - i.
        case 3:
            return i < 6 ? 0 : i < 12 ? std::sin(kPi * (i - 6 + 0.5) / 12) : i < 18 ? 1 : normal;
        default:
            return normal;
    }
}

// Runs Imdct36 on one sub-band and returns out (18) then next (18), in Q24.
std::vector<int32_t> Run36(std::vector<int32_t> x, const std::vector<int32_t>& prev, int type) {
    // The 777 marks entries of next that the transform fails to write. The output steps by
    // kSubbands from sample to sample, so 18 samples need 18 full rows.
    std::vector<int32_t> next(18, 777), out(18 * kSubbands, 0);
    // x is this function's own copy, so the caller's lines stay intact for Reference36 whatever
    // the transform does to its input.
    Imdct36(x.data(), prev.data(), next.data(), imdctWindow[type], out.data());
    std::vector<int32_t> result;
    for (int t = 0; t < 18; t++) result.push_back(out[t * kSubbands]);
    result.insert(result.end(), next.begin(), next.end());
    return result;
}

// Direct 36-point sum, windowed, in the layout Run36 returns: the first 18 values include the
// overlap from prev, the last 18 are the bare tail for the next granule.
std::vector<double> Reference36(const std::vector<int32_t>& x, const std::vector<int32_t>& prev, int type) {
    std::vector<double> result(36);
    for (int i = 0; i < 36; i++) {
        double sum = 0;
        for (int k = 0; k < 18; k++) sum += x[k] * std::cos(kPi * (2 * i + 19) * (2 * k + 1) / 72);
        result[i] = sum * StandardWindow(type, i) + (i < 18 ? prev[i] : 0);
    }
    return result;
}

// Takes the generator by pointer so that successive calls draw different lines. The callers seed
// it with constants, which makes a failure repeatable.
std::vector<int32_t> RandomLines(std::mt19937* rng, int n, int magnitude) {
    std::uniform_int_distribution<int32_t> value(-magnitude, magnitude);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = value(*rng);
    return v;
}

TEST(Layer3Imdct, ThirtySixPointTransformOfOneLine) {
    std::vector<int32_t> x(18, 0), prev(18, 0);
    x[0] = 16777216;
    std::vector<int32_t> got = Run36(x, prev, 0);
    // The formula gives cos(47.5°) * sin(2.5°) * 2^24, about 494404.9. Pinning the integer catches
    // a rounding change that the tolerance of 8 below would let through.
    EXPECT_EQ(got[0], 494404);
    for (int t = 0; t < 36; t++) {
        double exact = std::cos(kPi * (2 * t + 19) / 72) * std::sin(kPi * (2 * t + 1) / 72) * kOne;
        EXPECT_NEAR(got[t], exact, 8.0) << t;
    }
}

TEST(Layer3Imdct, ThirtySixPointTransformMatchesTheStandardForEveryWindow) {
    std::mt19937 rng(36);
    // Type 2 is absent because its lines go through three 12-point transforms, tested separately
    // below.
    for (int type : {0, 1, 3}) {
        for (int trial = 0; trial < 50; trial++) {
            std::vector<int32_t> x = RandomLines(&rng, 18, 1 << 22);
            std::vector<int32_t> prev = RandomLines(&rng, 18, 1 << 22);
            std::vector<int32_t> got = Run36(x, prev, type);
            std::vector<double> exact = Reference36(x, prev, type);
            for (int t = 0; t < 36; t++) ASSERT_NEAR(got[t], exact[t], 64.0) << "type " << type << " t " << t;
        }
    }
}

TEST(Layer3Imdct, TwelvePointTransformsMatchTheStandard) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 50; trial++) {
        std::vector<int32_t> x = RandomLines(&rng, 18, 1 << 22);
        std::vector<int32_t> prev = RandomLines(&rng, 18, 1 << 22);
        std::vector<int32_t> next(18, 777), out(18 * kSubbands, 0);
        Imdct12(x.data(), prev.data(), next.data(), imdctWindow[2], out.data());
        std::vector<double> z(36, 0.0);
        // Line k of window w is x[3 * k + w], the interleaving that ReorderAntialias produces. The
        // windows cover samples 6 to 17, 12 to 23 and 18 to 29, so neighbours overlap by six and
        // their sums accumulate in z.
        for (int w = 0; w < 3; w++) {
            for (int i = 0; i < 12; i++) {
                double y = 0;
                for (int k = 0; k < 6; k++)
                    y += x[3 * k + w] * std::cos(kPi * (2 * i + 7) * (2 * k + 1) / 24);
                z[6 + 6 * w + i] += y * std::sin(kPi * (i + 0.5) / 12);
            }
        }
        for (int t = 0; t < 18; t++) {
            ASSERT_NEAR(out[t * kSubbands], prev[t] + z[t], 32.0) << t;
            ASSERT_NEAR(next[t], z[t + 18], 32.0) << t;
        }
        // No window reaches samples 30 to 35, so these must be exact zeros, written over the 777
        // rather than left alone.
        for (int t = 12; t < 18; t++) EXPECT_EQ(next[t], 0);
    }
}

TEST(Layer3Imdct, ShortBlocksAreReorderedByWindow) {
    auto d = l3test::NewTestDecoder();
    GranuleInfo& gi = d->l3.sideInfo[0].gr[0];
    gi.shortBlocks = 1;
    gi.blockType = 2;
    gi.windowSwitching = 1;
    std::vector<q24> in(kGranuleLines), out(kGranuleLines, -1);
    // A line's value is its own index, so the output shows where it came from.
    for (int i = 0; i < kGranuleLines; i++) in[i] = i;
    ReorderAntialias(d.get(), 0, 0, in.data(), out.data());
    const int32_t* s = bandBoundaries[0][0].shortStart;
    for (int b = 0; b < 13; b++) {
        int n = s[b + 1] - s[b];
        for (int w = 0; w < 3; w++) {
            for (int k = 0; k < n; k++) ASSERT_EQ(out[3 * s[b] + 3 * k + w], 3 * s[b] + w * n + k);
        }
    }
}

TEST(Layer3Imdct, AliasReductionCrossesEverySubbandBoundary) {
    auto d = l3test::NewTestDecoder();
    std::vector<q24> in(kGranuleLines, 0), out(kGranuleLines, -1);
    const int32_t x = 1 << 23;
    in[17] = x;
    in[18 * 20 + 8] = x;  // line 8 of sub-band 20: out of the butterflies' reach
    ReorderAntialias(d.get(), 0, 0, in.data(), out.data());
    EXPECT_EQ(out[17], Mul(x, aliasCs[0]));
    EXPECT_EQ(out[18], Mul(x, aliasCa[0]));
    EXPECT_EQ(out[18 * 20 + 8], x);
    int nonzero = 0;
    for (q24 v : out) nonzero += v != 0;
    EXPECT_EQ(nonzero, 3);
    // A pair across a boundary turns by the butterfly.
    std::fill(in.begin(), in.end(), 0);
    in[36 - 1 - 5] = x;
    in[36 + 5] = x / 2;
    ReorderAntialias(d.get(), 0, 0, in.data(), out.data());
    EXPECT_EQ(out[30], WrapSub(Mul(x, aliasCs[5]), Mul(x / 2, aliasCa[5])));
    EXPECT_EQ(out[41], WrapAdd(Mul(x / 2, aliasCs[5]), Mul(x, aliasCa[5])));
}

TEST(Layer3Imdct, MixedBlocksSayNotCheckedAndTreatTheTwoLongSubbandsAsLong) {
    auto d = l3test::NewTestDecoder();
    GranuleInfo& gi = d->l3.sideInfo[0].gr[0];
    gi.shortBlocks = 1;
    gi.blockType = 2;
    gi.windowSwitching = 1;
    gi.mixedBlock = 1;
    std::vector<q24> in(kGranuleLines), out(kGranuleLines, -1);
    for (int i = 0; i < kGranuleLines; i++) in[i] = (i + 1) << 16;
    testing::internal::CaptureStderr();
    ReorderAntialias(d.get(), 0, 0, in.data(), out.data());
    // The message is part of the tested behaviour, down to the missing space and newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Notchecked!");
    // Butterflies between sub-bands 0 and 1 only.
    EXPECT_EQ(out[17], WrapSub(Mul(in[17], aliasCs[0]), Mul(in[18], aliasCa[0])));
    EXPECT_EQ(out[35], in[35]);
    EXPECT_EQ(out[0], in[0]);
    // Sub-bands 0 and 1 take the normal long window, the others the short transforms.
    std::vector<q24> lines(kGranuleLines, 0), subbands(kGranuleLines, 0);
    lines[0] = 1 << 24;
    lines[18 * 5] = 1 << 24;
    // The flat vector is viewed as rows of kSubbands: row t holds time slot t, column sb one
    // sub-band.
    HybridSynthesis(d.get(), 0, 0, lines.data(), reinterpret_cast<q24(*)[kSubbands]>(subbands.data()));
    std::vector<int32_t> x(18, 0), zero(18, 0);
    x[0] = 1 << 24;
    // Window 0 is expected although blockType is 2, since the block is mixed.
    std::vector<int32_t> longResult = Run36(x, zero, 0);
    for (int t = 0; t < 18; t++) EXPECT_EQ(subbands[t * kSubbands], longResult[t]) << t;
    std::vector<int32_t> next(18), shortOut(18 * kSubbands);
    Imdct12(x.data(), zero.data(), next.data(), imdctWindow[2], shortOut.data());
    // Sub-band 5 is odd, yet its odd slots compare without a sign change: frequency inversion is a
    // separate step after HybridSynthesis.
    for (int t = 0; t < 18; t++) EXPECT_EQ(subbands[t * kSubbands + 5], shortOut[t * kSubbands]) << t;
}

TEST(Layer3Imdct, OverlapAlternatesBetweenItsHalves) {
    auto d = l3test::NewTestDecoder();
    std::vector<q24> lines(kGranuleLines, 0), subbands(kGranuleLines, 0);
    // A silent granule after a silent start: all zeros, overlap stays zero.
    HybridSynthesis(d.get(), 0, 0, lines.data(), reinterpret_cast<q24(*)[kSubbands]>(subbands.data()));
    for (q24 v : subbands) ASSERT_EQ(v, 0);
    for (int half = 0; half < 2; half++) {
        for (int sb = 0; sb < 32; sb++) {
            for (int i = 0; i < 18; i++) ASSERT_EQ(d->l3.overlap[0][half][sb][i], 0);
        }
    }
    // One granule writes the other half; the next (with the half flipped) adds it to its output.
    d->l3.overlapHalf = 0;
    lines[18 * 7] = 1 << 24;
    HybridSynthesis(d.get(), 0, 0, lines.data(), reinterpret_cast<q24(*)[kSubbands]>(subbands.data()));
    std::vector<int32_t> x(18, 0), zero(18, 0);
    x[0] = 1 << 24;
    std::vector<int32_t> expected = Run36(x, zero, 0);
    // With overlapHalf 0 the tail goes to half 1, leaving half 0 as the one read for this
    // granule's output.
    for (int t = 0; t < 18; t++) EXPECT_EQ(d->l3.overlap[0][1][7][t], expected[18 + t]);
    d->l3.overlapHalf = 1;
    std::fill(lines.begin(), lines.end(), 0);
    HybridSynthesis(d.get(), 0, 0, lines.data(), reinterpret_cast<q24(*)[kSubbands]>(subbands.data()));
    // The input is now silent, so the output is the saved tail alone.
    for (int t = 0; t < 18; t++) EXPECT_EQ(subbands[t * kSubbands + 7], expected[18 + t]) << t;
    // The silent granule's own tail replaces half 0, so no old overlap survives into a third
    // granule.
    for (int t = 0; t < 18; t++) EXPECT_EQ(d->l3.overlap[0][0][7][t], 0);
}

TEST(Layer3Imdct, FrequencyInversionNegatesOddSubbandsInOddSlots) {
    q24 out[kSlots][kSubbands];
    for (int t = 0; t < kSlots; t++) {
        // The + 1 keeps slot 0 of sub-band 0 from being zero, where a wrong negation would not
        // show.
        for (int sb = 0; sb < kSubbands; sb++) out[t][sb] = 100 * t + sb + 1;
    }
    out[3][5] = INT32_MIN;  // wraps instead of overflowing
    FrequencyInversion(out);
    for (int t = 0; t < kSlots; t++) {
        for (int sb = 0; sb < kSubbands; sb++) {
            // Slot 3 of sub-band 5 is odd in both, so it is negated too, but INT32_MIN has no
            // positive counterpart and wraps to itself. It is checked after the loop.
            if (t == 3 && sb == 5) continue;
            int32_t v = 100 * t + sb + 1;
            EXPECT_EQ(out[t][sb], (t % 2 && sb % 2) ? -v : v) << t << " " << sb;
        }
    }
    EXPECT_EQ(out[3][5], INT32_MIN);
}

}  // namespace
