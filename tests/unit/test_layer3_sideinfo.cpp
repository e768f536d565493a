// Layer III side information and scale factors: both forms of the side information, the MPEG-1 scheme
// with scale-factor reuse, the LSF scheme with its intensity variant, and the layouts they fill.
#include <gtest/gtest.h>

#include "layer3_test_util.h"

namespace {

using l3test::BitWriter;
using l3test::GranuleFields;
using l3test::PutGranule;

// A decoder whose frame body holds `bits` (the side information from bit 0).
l3test::DecoderPtr WithFrameBody(const BitWriter& bits, int lsf, int stereo) {
    auto d = l3test::NewTestDecoder();
    std::vector<uint8_t> bytes = bits.Bytes();
    std::memcpy(d->frameBody, bytes.data(), bytes.size());
    d->frameLength = 4 + static_cast<int32_t>(sizeof d->frameBody);
    d->layer = 3;
    d->lsf = lsf;
    d->stereo = stereo;
    d->mode = stereo ? 0 : 3;
    return d;
}

TEST(Layer3SideInfo, BothFormsReadTheirFieldsAndLengths) {
    struct Case {
        int lsf;
        int stereo;
        int bits;
    };
    // The sizes add up from the parts. MPEG-1 stereo has 9 + 3 + 8 bits and four granule records
    // of 59, which makes 256. An LSF record has 63 bits, with five more for scalefac_compress and
    // no preflag, so LSF mono takes 8 + 1 + 63 = 72.
    for (Case c : {Case{0, 1, 256}, Case{0, 0, 136}, Case{1, 1, 136}, Case{1, 0, 72}}) {
        const int channels = c.stereo ? 2 : 1;
        const int granules = c.lsf ? 1 : 2;
        BitWriter w;
        w.Put(c.lsf ? 0xAB : 0x1AB, c.lsf ? 8 : 9);
        // These are the private bits, which the parser has to step over. They are nonzero, so that
        // reading them into a neighbouring field would show.
        w.Put(c.lsf ? (c.stereo ? 2 : 1) : (c.stereo ? 5 : 17),
              c.lsf ? (c.stereo ? 2 : 1) : (c.stereo ? 3 : 5));
        // Four reuse flags per channel, channel 0 first. Both 0xA5 and 0xA start with 1010, which
        // gives channel 0 the same flags in stereo and mono.
        if (!c.lsf) w.Put(c.stereo ? 0xA5 : 0xA, 4 * channels);
        for (int gr = 0; gr < granules; gr++) {
            for (int ch = 0; ch < channels; ch++) {
                GranuleFields f;
                f.part23Length = 1000 + 10 * gr + ch;
                f.scalefacCompress = c.lsf ? 300 + ch : 9 + ch;
                f.globalGain = 140 + gr;
                if (ch == 1) {
                    f.windowSwitching = 1;
                    f.blockType = 2;
                }
                PutGranule(&w, f, c.lsf);
            }
        }
        ASSERT_EQ(static_cast<int>(w.Size()), c.bits);
        auto d = WithFrameBody(w, c.lsf, c.stereo);
        EXPECT_EQ(c.lsf ? ReadSideInfoLsf(d.get()) : ReadSideInfo(d.get()), kSideInfoRead);
        EXPECT_EQ(d->bitPos, c.bits);
        const Layer3State& l3 = d->l3;
        EXPECT_EQ(l3.mainDataBegin, c.lsf ? 0xAB : 0x1AB);
        if (!c.lsf) {
            EXPECT_EQ(l3.sideInfo[0].scfsi[0], 1);
            EXPECT_EQ(l3.sideInfo[0].scfsi[1], 0);
            EXPECT_EQ(l3.sideInfo[0].scfsi[3], c.stereo ? 0 : 0);
        }
        for (int gr = 0; gr < granules; gr++) {
            for (int ch = 0; ch < channels; ch++) {
                const GranuleInfo& gi = l3.sideInfo[ch].gr[gr];
                EXPECT_EQ(gi.part23Length, 1000 + 10 * gr + ch);
                EXPECT_EQ(gi.scalefacCompress, c.lsf ? 300 + ch : 9 + ch);
                EXPECT_EQ(gi.globalGain, 140 + gr);
                EXPECT_EQ(gi.shortBlocks, ch == 1 ? 1 : 0);
                EXPECT_EQ(gi.preflag, c.lsf ? 0 : 1) << "LSF streams derive preflag from the scale factors";
                EXPECT_EQ(gi.scalefacScale, 1);
                EXPECT_EQ(gi.count1TableSelect, 1);
            }
        }
    }
}

TEST(Layer3SideInfo, WindowSwitchingSetsTheRegionCounts) {
    struct Case {
        int blockType;
        int mixed;
        int region0;
        int region1;
        int shortBlocks;
    };
    // With window switching on, the stream carries no region counts and the parser has to supply
    // them. Each pair adds up to 20; counting one extra band per region, the first two regions
    // span 22 bands and leave the third empty. Pure short blocks split them 8 and 12.
    for (Case c : {Case{1, 0, 7, 13, 0}, Case{3, 0, 7, 13, 0}, Case{2, 0, 8, 12, 1}, Case{2, 1, 7, 13, 1}}) {
        BitWriter w;
        w.Put(0, 9 + 5 + 4);
        GranuleFields f;
        f.windowSwitching = 1;
        f.blockType = c.blockType;
        f.mixedBlock = c.mixed;
        PutGranule(&w, f, false);
        PutGranule(&w, f, false);
        auto d = WithFrameBody(w, 0, 0);
        ASSERT_EQ(ReadSideInfo(d.get()), kSideInfoRead);
        const GranuleInfo& gi = d->l3.sideInfo[0].gr[1];
        EXPECT_EQ(gi.region0Count, c.region0) << c.blockType << c.mixed;
        EXPECT_EQ(gi.region1Count, c.region1) << c.blockType << c.mixed;
        EXPECT_EQ(gi.shortBlocks, c.shortBlocks) << c.blockType << c.mixed;
        EXPECT_EQ(gi.subblockGain[2], 3);
    }
}

TEST(Layer3SideInfo, TheForbiddenBlockTypeStopsTheParse) {
    BitWriter w;
    w.Put(0, 9 + 5 + 4);
    GranuleFields good;
    PutGranule(&w, good, false);
    GranuleFields bad;
    bad.windowSwitching = 1;
    bad.blockType = 0;
    bad.part23Length = 77;
    PutGranule(&w, bad, false);
    auto d = WithFrameBody(w, 0, 0);
    // preflag is a one-bit field, so 9 cannot come from the stream. If it is still there
    // afterwards, the parse stopped before writing it.
    d->l3.sideInfo[0].gr[1].preflag = 9;  // a field from an earlier frame
    EXPECT_EQ(ReadSideInfo(d.get()), kSideInfoInvalidBlockType);
    EXPECT_EQ(d->l3.sideInfo[0].gr[1].part23Length, 77);
    EXPECT_EQ(d->l3.sideInfo[0].gr[1].preflag, 9);
    // 18 bits of header fields and a full granule of 59, then the second granule up to its last
    // subblock gain: 133 in all. The block type is thus rejected after the window-switching fields
    // are read, three bits before the end at 136.
    EXPECT_EQ(d->bitPos, 18 + 59 + 12 + 9 + 8 + 4 + 1 + 2 + 1 + 10 + 9);
}

// Scale factors are read from the reservoir; these tests put them there directly.
struct ScaleFactorCase {
    l3test::DecoderPtr d = l3test::NewTestDecoder();
    BitWriter bits;
    GranuleInfo& gi(int ch = 0, int gr = 0) { return d->l3.sideInfo[ch].gr[gr]; }
    void Load() { l3test::LoadReservoir(d.get(), bits.Bytes()); }
};

TEST(Layer3ScaleFactors, LongBlocksUseBothWidthsAndClearTheTopBands) {
    ScaleFactorCase c;
    c.gi().scalefacCompress = 13;  // slen1 3, slen2 3
    for (int b = 0; b < 21; b++) c.bits.Put(b % 8, 3);
    c.Load();
    // Band 21 has no transmitted factor, but Requantize also covers its lines. A value left over
    // from an earlier granule would scale them, so the reader has to clear it.
    c.d->l3.scaleFactors[0].longSf[21] = 5;
    ReadScaleFactors(c.d.get(), 0, 0);
    EXPECT_EQ(c.d->l3.resvBitPos, 63);
    for (int b = 0; b < 21; b++) EXPECT_EQ(c.d->l3.scaleFactors[0].longSf[b], b % 8) << b;
    EXPECT_EQ(c.d->l3.scaleFactors[0].longSf[21], 0);
    EXPECT_EQ(c.d->l3.scaleFactors[0].longSf[22], 0);
}

TEST(Layer3ScaleFactors, CompressZeroReadsNothing) {
    ScaleFactorCase c;
    c.gi().scalefacCompress = 0;
    c.bits.Put(0xFFFF, 16);
    c.Load();
    ReadScaleFactors(c.d.get(), 0, 0);
    EXPECT_EQ(c.d->l3.resvBitPos, 0);
    for (int b = 0; b < 23; b++) EXPECT_EQ(c.d->l3.scaleFactors[0].longSf[b], 0);
}

TEST(Layer3ScaleFactors, GranuleOneReusesTheGroupsFlaggedByScfsi) {
    ScaleFactorCase c;
    c.gi(0, 1).scalefacCompress = 15;  // slen1 4, slen2 3
    // Factors are stored per channel with no granule index, so granule 1 writes over those of
    // granule 0. The 9s stand for what granule 0 left, and a reused group works by not being
    // touched. Granule 0 therefore has to be read first.
    for (int b = 0; b < 21; b++) c.d->l3.scaleFactors[0].longSf[b] = 9;
    // The flags cover bands 0-5, 6-10, 11-15 and 16-20. Groups 1 and 3 are kept, so 6 * 4 + 5 * 3
    // = 39 bits are read.
    const int32_t scfsi[4] = {0, 1, 0, 1};
    std::memcpy(c.d->l3.sideInfo[0].scfsi, scfsi, sizeof scfsi);
    for (int b = 0; b < 6; b++) c.bits.Put(1, 4);    // bands 0-5 read
    for (int b = 11; b < 16; b++) c.bits.Put(2, 3);  // bands 11-15 read
    c.Load();
    ReadScaleFactors(c.d.get(), 0, 1);
    EXPECT_EQ(c.d->l3.resvBitPos, 6 * 4 + 5 * 3);
    for (int b = 0; b < 21; b++) {
        int expected = b < 6 ? 1 : b < 11 ? 9 : b < 16 ? 2 : 9;
        EXPECT_EQ(c.d->l3.scaleFactors[0].longSf[b], expected) << b;
    }
    // All four flags: nothing read at all.
    const int32_t all[4] = {1, 1, 1, 1};
    std::memcpy(c.d->l3.sideInfo[0].scfsi, all, sizeof all);
    c.d->l3.resvBitPos = 0;
    ReadScaleFactors(c.d.get(), 0, 1);
    EXPECT_EQ(c.d->l3.resvBitPos, 0);
}

TEST(Layer3ScaleFactors, ShortAndMixedBlocksFillTheirBands) {
    for (int mixed : {0, 1}) {
        ScaleFactorCase c;
        GranuleInfo& gi = c.gi();
        gi.shortBlocks = 1;
        gi.windowSwitching = 1;
        gi.blockType = 2;
        gi.mixedBlock = mixed;
        gi.scalefacCompress = 10;  // slen1 2, slen2 3
        // A mixed block starts with eight long bands at the first width and goes on with short
        // band 3. That makes 16 + 18 + 54 = 88 bits against 36 + 54 = 90 for a pure short block.
        for (int b = 0; b < 8 && mixed; b++) c.bits.Put(3, 2);
        for (int b = mixed ? 3 : 0; b < 6; b++) {
            for (int w = 0; w < 3; w++) c.bits.Put(w, 2);
        }
        for (int b = 6; b < 12; b++) {
            for (int w = 0; w < 3; w++) c.bits.Put(4 + w, 3);
        }
        c.Load();
        ReadScaleFactors(c.d.get(), 0, 0);
        EXPECT_EQ(c.d->l3.resvBitPos, static_cast<int32_t>(c.bits.Size())) << mixed;
        const ScaleFactors& sf = c.d->l3.scaleFactors[0];
        for (int w = 0; w < 3; w++) {
            for (int b = mixed ? 3 : 0; b < 12; b++) EXPECT_EQ(sf.shortSf[w][b], b < 6 ? w : 4 + w) << b;
            EXPECT_EQ(sf.shortSf[w][12], 0);
        }
        if (mixed) {
            for (int b = 0; b < 8; b++) EXPECT_EQ(sf.longSf[b], 3);
        }
    }
}

// LSF: the widths, table and preflag that scalefac_compress selects, read back through the lengths the
// reader consumes for long blocks (21 values in four groups).
TEST(Layer3ScaleFactors, LsfCompressSelectsWidthsTableAndPreflag) {
    struct Case {
        int compress;
        int channel;
        int modeExtension;
        int slen[4];
        int table;  // row of sfbCountTable, long blocks
        int preflag;
        int mode = 1;  // joint stereo; the intensity variant needs it besides the mode extension
    };
    // For 399, 399 >> 4 = 24 gives 24 / 5 = 4 and 24 % 5 = 4, and the low four bits, 15, give 3
    // and 3. For channel 1 with intensity the code is halved first: 358 becomes 179, and 179 / 36
    // = 4 with remainder 35, which gives 5 and 5.
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0, 0}, 0, 0},
        {399, 0, 0, {4, 4, 3, 3}, 0, 0},
        {400 + 77, 0, 0, {3, 4, 1, 0}, 1, 0},
        {511, 0, 0, {3, 2, 0, 0}, 2, 1},
        {511, 1, 1, {3, 2, 0, 0}, 5, 0},
        {2 * 179, 1, 3, {4, 5, 5, 0}, 3, 0},
        {2 * 200, 1, 1, {1, 1, 0, 0}, 4, 0},
        {92, 0, 1, {1, 0, 3, 0}, 0, 0},
        // Channel 1 without intensity stereo: middle/side only, or a stereo or dual-channel frame whose
        // mode-extension bits happen to be set. The ordinary widths.
        {511, 1, 2, {3, 2, 0, 0}, 2, 1},
        {511, 1, 1, {3, 2, 0, 0}, 2, 1, 0},
        {511, 1, 3, {3, 2, 0, 0}, 2, 1, 2},
    };
    for (const Case& k : cases) {
        ScaleFactorCase c;
        c.d->lsf = 1;
        c.d->mode = k.mode;
        c.d->modeExtension = k.modeExtension;
        GranuleInfo& gi = c.gi(k.channel, 0);
        gi.scalefacCompress = k.compress;
        // Starts at the opposite of the expected value, so the reader has to write preflag in both
        // directions to pass.
        gi.preflag = 1 - k.preflag;
        int expectedBits = 0;
        int value = 0;
        std::vector<int> values;
        for (int g = 0; g < 4; g++) {
            for (int n = 0; n < sfbCountTable[k.table][0][g]; n++) {
                // Values run from 1 to the largest of the width, so a band that was not filled
                // would differ. Width 0 is handled apart because the modulus (1 << 0) - 1 would be
                // zero. A width of 3 cycles through 1 to 7.
                int v = k.slen[g] ? (value++ % ((1 << k.slen[g]) - 1)) + 1 : 0;
                c.bits.Put(v, k.slen[g]);
                values.push_back(v);
                expectedBits += k.slen[g];
            }
        }
        c.Load();
        ReadScaleFactorsLsf(c.d.get(), k.channel);
        EXPECT_EQ(c.d->l3.resvBitPos, expectedBits) << k.compress;
        EXPECT_EQ(gi.preflag, k.preflag) << k.compress;
        for (int b = 0; b < 21; b++)
            EXPECT_EQ(c.d->l3.scaleFactors[k.channel].longSf[b], values[b]) << k.compress;
    }
}

TEST(Layer3ScaleFactors, LsfMixedBlocksTakeSixLongBandsThenShortBandsThreeToEleven) {
    ScaleFactorCase c;
    c.d->lsf = 1;
    GranuleInfo& gi = c.gi();
    gi.windowSwitching = 1;
    gi.blockType = 2;
    gi.mixedBlock = 1;
    gi.shortBlocks = 1;
    // 341 >> 4 = 21 gives 21 / 5 = 4 and 21 % 5 = 1, and the low four bits, 5, give 1 and 1. The
    // counts hold 6 long factors and 9 short bands times 3 windows.
    gi.scalefacCompress = 0x155;  // table 0 (counts 6 9 9 9), widths 4 1 1 1
    for (int i = 0; i < 6; i++) c.bits.Put(10 + i, 4);
    for (int i = 0; i < 27; i++) c.bits.Put(i % 2, 1);
    c.Load();
    ReadScaleFactorsLsf(c.d.get(), 0);
    const ScaleFactors& sf = c.d->l3.scaleFactors[0];
    for (int b = 0; b < 6; b++) EXPECT_EQ(sf.longSf[b], 10 + b);
    int i = 0;
    for (int b = 3; b < 12; b++) {
        for (int w = 0; w < 3; w++, i++) EXPECT_EQ(sf.shortSf[w][b], i % 2) << b << " " << w;
    }
}

TEST(Layer3ScaleFactors, LsfIntensityPositionsRecordTheirLargestValues) {
    ScaleFactorCase c;
    c.d->lsf = 1;
    c.d->mode = 1;
    c.d->modeExtension = 1;
    c.gi(1, 0).scalefacCompress = 2 * 179;  // table 3 (7 7 7), widths 4 5 5
    for (int b = 0; b < 21; b++) c.bits.Put(b, b < 7 ? 4 : 5);
    c.Load();
    ReadScaleFactorsLsf(c.d.get(), 1);
    for (int b = 0; b < 21; b++) {
        EXPECT_EQ(c.d->l3.scaleFactors[1].longSf[b], b);
        // The largest value is 2^width - 1, so 15 for 4 bits and 31 for 5. ProcessStereo needs
        // these limits to tell an illegal position from an ordinary one, so they must be written
        // whenever positions are read.
        EXPECT_EQ(c.d->l3.lsfIsLimits.longSf[b], b < 7 ? 15 : 31);
    }
}

}  // namespace
