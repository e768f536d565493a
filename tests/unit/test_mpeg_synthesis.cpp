// The polyphase synthesis: ring layout, fast DCT, windowing, PCM conversion and the block room check;
// and the computed tables it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/decoder.h"
#include "mpeg/tables.h"

namespace {

// The double here only feeds reference values that are compared with a tolerance. The exact table
// check spells out a longer constant of its own.
constexpr double kPi = 3.14159265358979323846;

// A decoder object as the constructor leaves it, writing into a block of `calls` synthesis calls.
struct Synth {
    // The decoder starts from zeroed memory, so the ring is silent and half 0 is current. Each
    // synthesis call needs 32 samples of 2 bytes per channel: 40 stereo calls take 40 * 32 * 4 =
    // 5120 bytes. outIndex counts 16-bit units, and its start value 2 corresponds to pcm()[0].
    // Starting at slot 15 makes the first call write there and leave slot 0 for the second.
    explicit Synth(int stereo, int calls, int spareBytes = 0) {
        d = static_cast<MpegDecoder*>(va_calloc(1, sizeof(MpegDecoder)));
        d->synthSlot = 15;
        d->stereo = stereo;
        d->outBlock = NewAudioBlock(calls * 32 * (stereo ? 4 : 2) + spareBytes);
        d->outIndex = 2;
    }
    // The block is reached through d, so it must be released before the decoder.
    ~Synth() {
        va_free(d->outBlock);
        va_free(d);
    }
    const int16_t* pcm() const { return BlockSamples(d->outBlock); }
    MpegDecoder* d;
};

// Values are drawn in [-amplitude, amplitude) and scaled to Q24, the cast truncating toward zero.
// The generator is passed by pointer so that successive calls continue one seeded, repeatable
// sequence.
std::vector<q24> RandomSubbands(std::mt19937* rng, double amplitude) {
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<q24> s(32);
    for (q24& v : s) v = static_cast<q24>(dist(*rng) * kQ24One);
    return s;
}

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], in double.
std::vector<double> ExactMatrixing(const std::vector<q24>& s) {
    std::vector<double> v(64);
    for (int i = 0; i < 64; ++i) {
        double sum = 0;
        // Dividing by kQ24One turns the fixed-point input into a real number, so a caller
        // comparing with the ring has to multiply back.
        for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k] / kQ24One;
        v[i] = sum;
    }
    return v;
}

}  // namespace

TEST(MpegTables, QuotedValues) {
    const int32_t windowStart[] = {0, -7424, 54527, -117503, 521471, -1319167};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(SynthesisWindow[i], windowStart[i]) << i;
    EXPECT_EQ(SynthesisWindow[8], 19209728);
    EXPECT_EQ(DctCoefficients64[0], 8398724);
    EXPECT_EQ(DctCoefficients64[15], 170959967);
    EXPECT_EQ(DctCoefficients4[0], 11863283);
    // The first factor is 2.0 in Q24 and each step divides by the cube root of 2, so three steps
    // halve it: entry 3 is 16777216.
    const int32_t scaleStart[] = {33554432, 26632170, 21137967, 16777216};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ScaleFactorTable[i], scaleStart[i]) << i;
    // Entries 51, 54 and 60 sit one below the formula: 33554432 / 2^17 is 256, yet the table holds
    // 255. The last entry is zero instead of following the progression. The formula test leaves
    // out these four.
    EXPECT_EQ(ScaleFactorTable[51], 255);
    EXPECT_EQ(ScaleFactorTable[54], 127);
    EXPECT_EQ(ScaleFactorTable[60], 31);
    EXPECT_EQ(ScaleFactorTable[63], 0);
}

TEST(MpegTables, FormulasHold) {
    const struct {
        const int32_t* table;
        int n;
    } dct[] = {{DctCoefficients64, 64},
               {DctCoefficients32, 32},
               {DctCoefficients16, 16},
               {DctCoefficients8, 8},
               {DctCoefficients4, 4}};
    for (const auto& t : dct) {
        // A table for size n has n / 4 entries, so the size 4 table has just one: 2^24 / (2 cos(pi
        // / 4)) = 11863283.2, floored to 11863283.
        for (int i = 0; i < t.n / 4; ++i) {
            long double exact =
                16777216.0L / (2 * std::cos((2 * i + 1) * 3.14159265358979323846264338L / t.n));
            EXPECT_EQ(t.table[i], static_cast<int32_t>(std::floor(exact))) << t.n << " " << i;
        }
    }
    for (int i = 0; i < 63; ++i) {
        if (i == 51 || i == 54 || i == 60) continue;
        long double exact = 33554432.0L / std::pow(2.0L, i / 3.0L);
        // The tiny addition keeps a quotient that lands just under a whole number from losing one
        // in the truncating cast.
        EXPECT_EQ(ScaleFactorTable[i], static_cast<int32_t>(exact + 1e-9L)) << i;  // exact powers stay exact
    }
}

// The window matches its printed decimals (D x 2^24, truncated toward zero), transposed.
TEST(MpegTables, WindowMatchesPrintedDecimals) {
    std::string path = std::string(UPDATER_SHARED_DIR) + "/data/synthesis-window.txt";
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr) << path;
    std::vector<long long> billionths;
    char line[128];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '#') continue;
        long long whole = 0, fraction = 0;
        bool negative = line[0] == '-';
        // The sign is taken off first because a whole part of "-0" would parse as plain 0 and lose
        // it. With nine printed decimals, -0.000442505 gives whole 0 and fraction 442505, hence
        // -442505 billionths.
        ASSERT_EQ(std::sscanf(line + negative, "%lld.%9lld", &whole, &fraction), 2) << line;
        long long v = whole * 1000000000LL + fraction;
        billionths.push_back(negative ? -v : v);
    }
    std::fclose(file);
    ASSERT_EQ(billionths.size(), 512u);
    for (int j = 0; j < 32; ++j) {
        for (int k = 0; k < 16; ++k) {
            // The file runs through 32 values before moving to the next k, while the table keeps
            // the 16 weights of one output sample together. Table entry 1 (j = 0, k = 1) therefore
            // comes from file entry 32.
            long long d = billionths[j + 32 * k];
            // Multiplying before dividing keeps the precision: 442505 * 16777216 / 1000000000 is
            // 7424, the size of window entry 1.
            long long magnitude = (d < 0 ? -d : d) * 16777216LL / 1000000000LL;
            ASSERT_EQ(SynthesisWindow[16 * j + k], d < 0 ? -magnitude : magnitude) << j << " " << k;
        }
    }
}

TEST(MpegSynthesis, PcmConversionRoundsDownAndClamps) {
    // One PCM step is 2^24 / 32768 = 512 units. Thus 511 floors to 0, -1 floors to -1 and -513 to
    // -2. Full scale, 1 << 24, would be 32768 and clamps to 32767, while its negative fits
    // exactly.
    const struct {
        int32_t sum;
        int16_t pcm;
    } cases[] = {{1 << 24, 32767},
                 {(1 << 24) + 5000, 32767},
                 {-(1 << 24), -32768},
                 {-(1 << 24) - 1, -32768},
                 {-1, -1},
                 {511, 0},
                 {512, 1},
                 {-512, -1},
                 {-513, -2},
                 {(1 << 24) - 1, 32767},
                 {0, 0},
                 {1000000000, 32767}};
    for (const auto& c : cases) EXPECT_EQ(Q24ToPcm(c.sum), c.pcm) << c.sum;
}

TEST(MpegSynthesis, SilenceGivesSilence) {
    for (int stereo = 0; stereo <= 1; ++stereo) {
        Synth s(stereo, 40);
        std::vector<q24> zero(32, 0);
        // Forty calls go round the 16-slot ring two and a half times, so reused slots are covered
        // too.
        for (int i = 0; i < 40; ++i) SynthesizeSubbands(s.d, zero.data(), zero.data());
        for (int i = 0; i < 40 * 32 * (stereo + 1); ++i) ASSERT_EQ(s.pcm()[i], 0);
    }
}

TEST(MpegSynthesis, EachCallWritesOneSlotAndAdvancesTheRing) {
    std::mt19937 rng(1);
    for (int stereo = 0; stereo <= 1; ++stereo) {
        Synth s(stereo, 16);
        for (int call = 1; call <= 16; ++call) {
            std::vector<q24> a = RandomSubbands(&rng, 0.5);
            SynthesizeSubbands(s.d, a.data(), a.data());
            EXPECT_EQ(s.d->outIndex, 2 + call * 32 * (stereo + 1));
            // The slot moves up by one modulo 16 and the half flips: call 1 leaves slot 0 and half
            // 1. After 16 calls both are back at their starting values.
            EXPECT_EQ(s.d->synthSlot, (15 + call) % 16);
            EXPECT_EQ(s.d->synthHalf, call % 2);
        }
        EXPECT_EQ(s.d->synthSlot, 15);
        EXPECT_EQ(s.d->synthHalf, 0);
        // Block 16 of the half that is current for a slot is never written.
        for (int slot = 0; slot < 16; ++slot) {
            int half = (slot + 1) % 2;  // slot 15 is current in half 0
            EXPECT_EQ(s.d->synthRing[0][half][16][slot], 0) << slot;
        }
    }
}

TEST(MpegSynthesis, FastDctAgreesWithTheMatrixing) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 50; ++trial) {
        // A fresh decoder for each trial keeps the result in slot 15, with half 0 current.
        Synth s(0, 1);
        // Even trials use small inputs and odd ones full scale, so both rounding and large sums
        // are exercised.
        std::vector<q24> a = RandomSubbands(&rng, trial % 2 ? 1.0 : 0.01);
        SynthesizeSubbands(s.d, a.data(), a.data());
        std::vector<double> v = ExactMatrixing(a);
        for (int j = 0; j < 32; ++j) {
            // The first call wrote slot 15 with half 0 current.
            if (j != 16) {
                EXPECT_NEAR(s.d->synthRing[0][0][j][15], v[j] * kQ24One, 100) << j;
            }
            // The current half receives V[0..31] and the other half V[32..63]. The tolerance of
            // 100 units is less than a fifth of a PCM step.
            EXPECT_NEAR(s.d->synthRing[0][1][j][15], v[32 + j] * kQ24One, 100) << j;
        }
        // For i = 16 the angle is (2k + 1) pi / 2, whose cosine is zero for every k. That is why
        // block 16 of the current half can stay unwritten.
        EXPECT_NEAR(v[16], 0.0, 1e-9);
    }
}

TEST(MpegSynthesis, FirstCallSeesOnlyItsOwnSlot) {
    std::mt19937 rng(3);
    Synth s(0, 1);
    std::vector<q24> a = RandomSubbands(&rng, 1.0);
    SynthesizeSubbands(s.d, a.data(), a.data());
    // Sample 0 is zero whatever the input, because its only weight in this call is
    // SynthesisWindow[0], which is 0.
    EXPECT_EQ(s.pcm()[0], 0);
    for (int j = 0; j < 32; ++j) {
        // The other 15 slots are still zero, so the 16-term window sum shrinks to the newest value
        // times the first weight of row j.
        EXPECT_EQ(s.pcm()[j], Q24ToPcm(Mul(s.d->synthRing[0][0][j][15], SynthesisWindow[16 * j]))) << j;
    }
}

// Against the standard's synthesis in double precision (ISO/IEC 11172-3 Figure A.2: a 1024-value V
// shift register, the U vector and the window), fed with the same window.
TEST(MpegSynthesis, AgreesWithTheStandardFilterBank) {
    std::mt19937 rng(4);
    const int calls = 200;
    Synth s(1, calls);
    std::vector<double> v(1024, 0.0);
    std::vector<double> expected;
    for (int call = 0; call < calls; ++call) {
        std::vector<q24> a = RandomSubbands(&rng, 0.1);
        // Channel 1 gets different data, so any mixing between the channels would show up in
        // channel 0.
        std::vector<q24> b = RandomSubbands(&rng, 0.1);
        SynthesizeSubbands(s.d, a.data(), b.data());
        // Channel 0 through the reference.
        std::vector<double> m = ExactMatrixing(a);
        // The shift runs from the top down so that each value is read before it is overwritten.
        for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
        for (int i = 0; i < 64; ++i) v[i] = m[i];
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 16; ++i) {
                // Even i takes the first 32 values of a 128-value stretch and odd i the last 32: i
                // = 3 starts at 128 + 96 = 224. The largest index is 7 * 128 + 96 + 31 = 1023, the
                // end of V.
                int u = i / 2 * 128 + (i % 2) * 96 + j;  // U[j + 32i] from V
                double d = SynthesisWindow[16 * j + i] / static_cast<double>(kQ24One);
                sum += d * v[u];
            }
            expected.push_back(std::clamp(std::floor(sum * 32768), -32768.0, 32767.0));
        }
    }
    int worst = 0;
    for (int call = 0; call < calls; ++call) {
        for (int j = 0; j < 32; ++j) {
            // Stereo output is interleaved, so channel 0 sits at the even indices.
            int diff = std::abs(s.pcm()[2 * (32 * call + j)] - static_cast<int>(expected[32 * call + j]));
            worst = std::max(worst, diff);
        }
    }
    // One step is allowed because flooring magnifies tiny differences: 11.9999 becomes 11 where
    // 12.0 stays 12.
    EXPECT_LE(worst, 1);
}

TEST(MpegSynthesis, IdenticalChannelsGiveIdenticalPcm) {
    std::mt19937 rng(5);
    Synth s(1, 30);
    for (int i = 0; i < 30; ++i) {
        std::vector<q24> a = RandomSubbands(&rng, 0.8);
        SynthesizeSubbands(s.d, a.data(), a.data());
    }
    for (int i = 0; i < 30 * 32; ++i) ASSERT_EQ(s.pcm()[2 * i], s.pcm()[2 * i + 1]) << i;
}

TEST(MpegSynthesis, BlockWithoutRoomGetsLengthZero) {
    std::mt19937 rng(6);
    for (int stereo = 0; stereo <= 1; ++stereo) {
        // The mono block has 64 + 20 bytes. After the first call 20 remain, but the second needs
        // 64.
        Synth s(stereo, 1, 20);  // room for one call and a bit, not for two
        std::vector<q24> a = RandomSubbands(&rng, 0.5);
        SynthesizeSubbands(s.d, a.data(), a.data());
        ASSERT_EQ(s.d->outBlock->size, 32 * (stereo ? 4 : 2) + 20);
        // This copies the whole ring, 2 channels * 2 halves * 32 blocks * 16 slots, to show that
        // the refused call leaves it untouched.
        std::vector<int32_t> ring(&s.d->synthRing[0][0][0][0], &s.d->synthRing[0][0][0][0] + 2 * 2 * 32 * 16);
        const int slot = s.d->synthSlot;
        const int index = s.d->outIndex;
        SynthesizeSubbands(s.d, a.data(), a.data());
        // A size of zero is how the caller learns that the block was too small. Slot, index and
        // ring keep their values, so the check must come before any state is changed.
        EXPECT_EQ(s.d->outBlock->size, 0);
        EXPECT_EQ(s.d->synthSlot, slot);
        EXPECT_EQ(s.d->outIndex, index);
        EXPECT_TRUE(std::equal(ring.begin(), ring.end(), &s.d->synthRing[0][0][0][0]));
    }
}
