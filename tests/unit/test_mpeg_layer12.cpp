// Layer I and Layer II decoding: each hand-made frame is decoded, and its PCM compared with the synthesis
// fed directly with the sub-band values the standard's requantisation gives for it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/decoder.h"
#include "tests/unit/mpeg_test_frames.h"

using namespace mpegtest;

namespace {

using Subbands = std::array<std::array<q24, 32>, 2>;  // one synthesis call: [channel][sub-band]

std::vector<int16_t> DecodeOneFrame(const Bytes& frame) {
    std::vector<int16_t> pcm;
    TempFile file(frame);
    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    if (!d) return pcm;
    AudioBlock* block = ReadMPEG(512, d);
    if (block) pcm.assign(BlockSamples(block), BlockSamples(block) + block->size / 2);
    va_free(block);
    FreeMPEG(d);
    return pcm;
}

std::vector<int16_t> Synthesize(int stereo, const std::vector<Subbands>& calls) {
    auto* d = static_cast<MpegDecoder*>(va_calloc(1, sizeof(MpegDecoder)));
    d->synthSlot = 15;
    d->stereo = stereo;
    d->outBlock = NewAudioBlock(static_cast<int32_t>(calls.size()) * 32 * (stereo ? 4 : 2));
    d->outIndex = 2;
    for (const Subbands& s : calls) SynthesizeSubbands(d, s[0].data(), s[1].data());
    std::vector<int16_t> pcm(BlockSamples(d->outBlock), BlockSamples(d->outBlock) + d->outBlock->size / 2);
    va_free(d->outBlock);
    va_free(d);
    return pcm;
}

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return 1 << 20;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

int Energy(const std::vector<int16_t>& pcm) {
    int loud = 0;
    for (int16_t s : pcm) loud += std::abs(s) > 50;
    return loud;
}

// Layer I fraction (2 code - (L - 1)) / L in Q24, truncated toward zero.
q24 Fraction(int levels, int code) {
    long long steps = 2LL * code - (levels - 1);
    long long magnitude = (steps < 0 ? -steps : steps) * kQ24One / levels;
    return static_cast<q24>(steps < 0 ? -magnitude : magnitude);
}

constexpr q24 kTwo = 33554432;  // scale factor index 0
constexpr q24 kOne = 16777216;  // scale factor index 3

}  // namespace

TEST(MpegLayer1, AllocationsZeroGiveSilence) {
    for (int mode : {3, 0}) {
        Header h{.layer = 1, .bitrateIndex = 4, .rateIndex = 1, .mode = mode};
        std::vector<int16_t> pcm = DecodeOneFrame(Frame(h));
        ASSERT_EQ(pcm.size(), mode == 3 ? 384u : 768u);
        for (int16_t s : pcm) ASSERT_EQ(s, 0);
    }
}

TEST(MpegLayer1, TwoBitCodesAndTheForbiddenAllocation) {
    // Sub-band 0: allocation 1 (codes 0, 1, 2 give -2/3, 0, 2/3); sub-band 1: allocation 15, whose 16-bit
    // codes are read and give silence; sub-band 2: allocation 1 again, to show the reading stays in step.
    Header h{.layer = 1, .bitrateIndex = 4, .rateIndex = 1};
    BitWriter body;
    for (int sb = 0; sb < 32; ++sb) body.Put(sb == 0 || sb == 2 ? 1 : sb == 1 ? 15 : 0, 4);
    body.Put(3, 6);
    body.Put(0, 6);
    body.Put(3, 6);
    std::vector<Subbands> calls(12);
    const q24 values[3] = {-11184810, 0, 11184810};
    for (int s = 0; s < 12; ++s) {
        body.Put(static_cast<uint32_t>(s % 3), 2);
        body.Put(0xFFFF, 16);
        body.Put(static_cast<uint32_t>(2 - s % 3), 2);
        calls[s] = {};
        calls[s][0][0] = values[s % 3];
        calls[s][0][2] = values[2 - s % 3];
    }
    std::vector<int16_t> pcm = DecodeOneFrame(Frame(h, body));
    EXPECT_EQ(pcm, Synthesize(0, calls));
    EXPECT_GT(Energy(pcm), 50);
}

TEST(MpegLayer1, JointStereoSharesCodesAboveTheBound) {
    // Mode extension 0: sub-bands 0-3 per channel, from 4 on one allocation and one code for both
    // channels, with a scale factor each.
    Header h{.layer = 1, .bitrateIndex = 12, .rateIndex = 1, .mode = 1, .modeExtension = 0};
    BitWriter body;
    for (int sb = 0; sb < 4; ++sb) {
        body.Put(sb == 2 ? 1 : 0, 4);
        body.Put(sb == 2 ? 2 : 0, 4);
    }
    for (int sb = 4; sb < 32; ++sb) body.Put(sb == 5 ? 3 : 0, 4);
    body.Put(3, 6);  // sub-band 2, channel 0: 1.0
    body.Put(0, 6);  // sub-band 2, channel 1: 2.0
    body.Put(3, 6);  // sub-band 5, channel 0: 1.0
    body.Put(0, 6);  // sub-band 5, channel 1: 2.0
    std::vector<Subbands> calls(12);
    for (int s = 0; s < 12; ++s) {
        int c0 = s % 3, c1 = (s * 3) % 7, shared = (s * 5) % 15;
        body.Put(static_cast<uint32_t>(c0), 2);
        body.Put(static_cast<uint32_t>(c1), 3);
        body.Put(static_cast<uint32_t>(shared), 4);
        calls[s] = {};
        calls[s][0][2] = Mul(Fraction(3, c0), kOne);
        calls[s][1][2] = Mul(Fraction(7, c1), kTwo);
        calls[s][0][5] = Mul(Fraction(15, shared), kOne);
        calls[s][1][5] = Mul(Fraction(15, shared), kTwo);
    }
    std::vector<int16_t> pcm = DecodeOneFrame(Frame(h, body));
    EXPECT_LE(MaxDifference(pcm, Synthesize(1, calls)), 1);
    EXPECT_GT(Energy(pcm), 100);
}

// Layer II, MPEG-1 single channel at 128 kbit/s: the high-rate table (sub-bands 0-10 with 4 allocation
// bits, 11-22 with 3, 23-29 with 2).
TEST(MpegLayer2, ClassesScaleFactorSelectionAndDegrouping) {
    Header h = Header{};
    BitWriter body;
    // Allocation: sub-band 0 code 2 (7 levels, 3-bit codes), sub-band 1 code 1 (3 levels, grouped, 5 bits).
    for (int sb = 0; sb < 30; ++sb) body.Put(sb == 0 ? 2 : sb == 1 ? 1 : 0, sb < 11 ? 4 : sb < 23 ? 3 : 2);
    body.Put(1, 2);  // sub-band 0: two scale factors, parts 0 and 1 share the first
    body.Put(2, 2);  // sub-band 1: one scale factor for all three parts
    body.Put(0, 6);  // 2.0
    body.Put(3, 6);  // 1.0
    body.Put(3, 6);
    std::vector<Subbands> calls(36);
    for (int g = 0; g < 12; ++g) {
        for (int i = 0; i < 3; ++i) body.Put(6, 3);
        body.Put(g < 6 ? 5 : 27 + g % 5, 5);  // 5 = (2, 1, 0) in time order; 27..31 are forbidden
        for (int i = 0; i < 3; ++i) {
            Subbands& s = calls[3 * g + i];
            s = {};
            s[0][0] = Mul(14380470, g < 8 ? kTwo : kOne);  // code 6 of 7 levels: 6/7
            s[0][1] = g < 6 ? (i == 0 ? 11184810 : i == 1 ? 0 : -11184810) : 0;
        }
    }
    std::vector<int16_t> pcm = DecodeOneFrame(Frame(h, body));
    EXPECT_EQ(pcm, Synthesize(0, calls));
    EXPECT_GT(Energy(pcm), 500);
}

TEST(MpegLayer2, JointStereoAndPerChannelClasses) {
    // 256 kbit/s joint stereo, mode extension 0: bound 4. Sub-band 0 below the bound: channel 0 silent,
    // channel 1 with 7 levels. Sub-band 5 above it: one allocation (3 levels) and one code for both
    // channels, each with its own selection information and scale factor.
    Header h{.layer = 2, .bitrateIndex = 12, .rateIndex = 0, .mode = 1, .modeExtension = 0};
    BitWriter body;
    for (int sb = 0; sb < 4; ++sb) {
        body.Put(0, 4);
        body.Put(sb == 0 ? 2 : 0, 4);
    }
    for (int sb = 4; sb < 30; ++sb) body.Put(sb == 5 ? 1 : 0, sb < 11 ? 4 : sb < 23 ? 3 : 2);
    body.Put(2, 2);  // sub-band 0, channel 1
    body.Put(2, 2);  // sub-band 5, channel 0
    body.Put(2, 2);  // sub-band 5, channel 1
    body.Put(3, 6);
    body.Put(3, 6);
    body.Put(0, 6);
    std::vector<Subbands> calls(36);
    for (int g = 0; g < 12; ++g) {
        int codes[3] = {g % 7, (g + 3) % 7, 6};
        for (int c : codes) body.Put(static_cast<uint32_t>(c), 3);
        body.Put(5, 5);
        for (int i = 0; i < 3; ++i) {
            Subbands& s = calls[3 * g + i];
            s = {};
            q24 fraction = WrapSub(4194304 * codes[i], kQ24One);  // step x code - 1.0
            s[1][0] = Mul(Mul(WrapAdd(fraction, 4194304), 19173961), kOne);
            q24 grouped = i == 0 ? 11184810 : i == 1 ? 0 : -11184810;
            s[0][5] = Mul(grouped, kOne);
            s[1][5] = Mul(grouped, kTwo);
        }
    }
    std::vector<int16_t> pcm = DecodeOneFrame(Frame(h, body));
    EXPECT_EQ(pcm, Synthesize(1, calls));
    EXPECT_GT(Energy(pcm), 500);
}

TEST(MpegLayer2, LowRateAndLowSamplingFrequencyTables) {
    struct Case {
        Header header;
        std::vector<int> allocBits;  // per sub-band up to sbLimit
        int sb;                      // the one coded sub-band
        int alloc;
        int codeBits;
        uint32_t code;  // one grouped code word per granule
        q24 values[3];
    };
    std::vector<int> lowRate = {4, 4, 3, 3, 3, 3, 3, 3};  // 48 kbit/s single channel at 44.1 kHz: 8 sub-bands
    std::vector<int> lsf(30, 2);
    for (int sb = 0; sb < 11; ++sb) lsf[sb] = sb < 4 ? 4 : 3;
    const Case cases[] = {
        // Low rate, sub-band 2, allocation 2: 5 levels, 7-bit groups; 124 = (4, 4, 4).
        {Header{.bitrateIndex = 2}, lowRate, 2, 2, 7, 124, {13421772, 13421772, 13421772}},
        // Low rate, sub-band 0, allocation 3: 9 levels, 10-bit groups; 8 + 9 x 4 = (8, 4, 0).
        {Header{.bitrateIndex = 2}, lowRate, 0, 3, 10, 44, {14913080, 0, -14913080}},
        // MPEG-2 at 24 kHz, sub-band 11, allocation 3: 9 levels; 0 = (0, 0, 0).
        {Header{.lsf = 1, .bitrateIndex = 8, .rateIndex = 1},
         lsf,
         11,
         3,
         10,
         0,
         {-14913080, -14913080, -14913080}},
        // MPEG-2, sub-band 4, allocation 1: 3 levels; 30 is beyond 3^3 = 27 and gives silence.
        {Header{.lsf = 1, .bitrateIndex = 8, .rateIndex = 1}, lsf, 4, 1, 5, 30, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        BitWriter body;
        for (size_t sb = 0; sb < c.allocBits.size(); ++sb) {
            body.Put(static_cast<int>(sb) == c.sb ? c.alloc : 0, c.allocBits[sb]);
        }
        body.Put(2, 2);
        body.Put(3, 6);
        std::vector<Subbands> calls(36);
        for (int g = 0; g < 12; ++g) {
            body.Put(c.code, c.codeBits);
            for (int i = 0; i < 3; ++i) {
                calls[3 * g + i] = {};
                calls[3 * g + i][0][c.sb] = c.values[i];
            }
        }
        std::vector<int16_t> pcm = DecodeOneFrame(Frame(c.header, body));
        EXPECT_EQ(pcm, Synthesize(0, calls)) << c.sb << " " << c.code;
    }
}
