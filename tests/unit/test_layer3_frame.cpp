// The Layer III frame driver and bit reservoir: frames built in memory go through DecodeLayer3 into a
// real output block; the synthesis calls are counted by the samples written, and the reservoir's reads
// are followed through the scale factors they fill.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/va_malloc.h"
#include "layer3_test_util.h"
#include "mpeg/mpeg.h"

namespace {

using l3test::BitWriter;
using l3test::GranuleFields;

// One frame to build: MPEG-1 (two granules) or LSF (one), one or two channels, 128 kbit/s at 44.1 kHz
// (MPEG-1) or 64 kbit/s at 22.05 kHz (LSF), without padding or check word.
struct FrameSpec {
    int lsf = 0;
    int stereo = 0;
    int mainDataBegin = 0;
    int scfsi = 0;                  // channel 0's four flags (MPEG-1)
    GranuleFields granule[2][2];    // [granule][channel]
    std::vector<uint8_t> mainData;  // this frame's main data (zero-padded to the frame's size)
};

// Puts the frame's header fields into the decoder and its body into frameBody, as DecodeFrames does.
void LoadFrame(MpegDecoder* d, const FrameSpec& f) {
    d->layer = 3;
    d->lsf = f.lsf;
    d->stereo = f.stereo;
    d->mode = f.stereo ? 0 : 3;
    d->modeExtension = 0;
    d->sampleRateIndex = 0;
    d->protectionBit = 1;
    d->frameLength = f.lsf ? 208 : 417;
    int sideInfo = f.lsf ? (f.stereo ? 17 : 9) : (f.stereo ? 32 : 17);
    d->mainDataSize = d->frameLength - 4 - sideInfo;
    BitWriter w;
    w.Put(f.mainDataBegin, f.lsf ? 8 : 9);
    w.Put(0, f.lsf ? (f.stereo ? 2 : 1) : (f.stereo ? 3 : 5));
    if (!f.lsf) w.Put(static_cast<uint32_t>(f.scfsi) << (f.stereo ? 4 : 0), f.stereo ? 8 : 4);
    for (int gr = 0; gr < (f.lsf ? 1 : 2); gr++) {
        for (int ch = 0; ch < (f.stereo ? 2 : 1); ch++) l3test::PutGranule(&w, f.granule[gr][ch], f.lsf);
    }
    std::vector<uint8_t> body = w.Bytes();
    EXPECT_EQ(static_cast<int>(body.size()), sideInfo);
    std::vector<uint8_t> main = f.mainData;
    main.resize(static_cast<size_t>(d->mainDataSize), 0);
    body.insert(body.end(), main.begin(), main.end());
    std::memset(d->frameBody, 0, sizeof d->frameBody);
    std::memcpy(d->frameBody, body.data(), body.size());
    d->bitPos = 0;
}

// A granule that carries only long-block scale factors: scalefac_compress 15 (slen1 4, slen2 3), 74 bits.
GranuleFields ScaleFactorsOnly() {
    GranuleFields g;
    g.part23Length = 74;
    g.bigValues = 0;
    g.scalefacCompress = 15;
    g.globalGain = 100;
    g.preflag = 0;
    g.scalefacScale = 0;
    g.count1TableSelect = 0;
    return g;
}

void PutScaleFactors(BitWriter* w, int seed) {
    for (int b = 0; b < 21; b++) w->Put((seed + b) % (b < 11 ? 16 : 8), b < 11 ? 4 : 3);
}

void ExpectScaleFactors(const MpegDecoder* d, int seed, const char* where) {
    for (int b = 0; b < 21; b++) {
        ASSERT_EQ(d->l3.scaleFactors[0].longSf[b], (seed + b) % (b < 11 ? 16 : 8)) << where << " band " << b;
    }
}

// A decoder with an output block of `frames` MPEG-1 frames, as DecodeFrames prepares it.
struct Driver {
    l3test::DecoderPtr d = l3test::NewTestDecoder();
    AudioBlock* block = nullptr;
    explicit Driver(int samples = 64 * 1152) {
        block = static_cast<AudioBlock*>(va_malloc(sizeof(AudioBlock) + 2 * static_cast<size_t>(samples)));
        block->size = 2 * samples;
        d->outBlock = block;
        d->outIndex = 2;
        d->synthSlot = 15;
    }
    ~Driver() { va_free(block); }
    // Synthesis calls made by one frame (32 samples per channel each).
    int Decode(const FrameSpec& f) {
        LoadFrame(d.get(), f);
        int before = d->outIndex;
        DecodeLayer3(d.get());
        return (d->outIndex - before) / (f.stereo ? 64 : 32);
    }
};

TEST(Layer3Frame, AFrameMakes18SynthesisCallsPerGranule) {
    for (int lsf : {0, 1}) {
        for (int stereo : {0, 1}) {
            Driver drv;
            FrameSpec f;
            f.lsf = lsf;
            f.stereo = stereo;
            EXPECT_EQ(drv.Decode(f), lsf ? 18 : 36) << "lsf " << lsf << " stereo " << stereo;
        }
    }
}

TEST(Layer3Frame, MainDataReachingBeforeTheReservoirYieldsNothing) {
    Driver drv;
    FrameSpec first;
    first.mainDataBegin = 10;
    EXPECT_EQ(drv.Decode(first), 0);
    // The next frame's main data starts in the first one's: held, so it decodes.
    FrameSpec second;
    second.mainDataBegin = 100;
    second.scfsi = 0xF;  // granule 1 keeps granule 0's scale factors
    second.granule[0][0] = ScaleFactorsOnly();
    BitWriter w;
    PutScaleFactors(&w, 3);
    LoadFrame(drv.d.get(), first);  // only to learn the main data size
    const int size = drv.d->mainDataSize;
    // The first frame's main data, whose last 100 bytes begin the second frame's.
    std::vector<uint8_t> firstData(static_cast<size_t>(size), 0);
    std::vector<uint8_t> bytes = w.Bytes();
    std::copy(bytes.begin(), bytes.end(), firstData.begin() + (size - 100));
    drv.d = l3test::NewTestDecoder();
    drv.d->outBlock = drv.block;
    drv.d->outIndex = 2;
    first.mainData = firstData;
    EXPECT_EQ(drv.Decode(first), 0);
    EXPECT_EQ(drv.Decode(second), 36);
    ExpectScaleFactors(drv.d.get(), 3, "second frame");
}

// Both granules of frame n (scale factors only, 19 bytes) lie in the last 150 bytes of frame n - 1's main
// data (frame 0's at its own start): 30 frames run the reservoir round its ring several times, and every
// granule reads back the scale factors written for it.
TEST(Layer3Frame, ReservoirRunsSeamlesslyAcrossTheRingsEnd) {
    Driver drv(1152 * 40);
    const int back = 150;
    auto granules = [](int n) {
        BitWriter w;
        PutScaleFactors(&w, 2 * n);
        PutScaleFactors(&w, 2 * n + 1);
        return w.Bytes();
    };
    std::vector<int32_t> positions;
    for (int n = 0; n < 30; n++) {
        FrameSpec f;
        f.mainDataBegin = n == 0 ? 0 : back;
        for (int gr = 0; gr < 2; gr++) f.granule[gr][0] = ScaleFactorsOnly();
        LoadFrame(drv.d.get(), f);
        const size_t size = static_cast<size_t>(drv.d->mainDataSize);
        f.mainData.assign(size, 0xEE);
        if (n == 0) {
            std::vector<uint8_t> own = granules(0);
            std::copy(own.begin(), own.end(), f.mainData.begin());
        }
        std::vector<uint8_t> next = granules(n + 1);
        std::fill(f.mainData.end() - back, f.mainData.end(), 0);
        std::copy(next.begin(), next.end(), f.mainData.end() - back);
        ASSERT_EQ(drv.Decode(f), 36) << "frame " << n;
        ExpectScaleFactors(drv.d.get(), 2 * n + 1, "granule 1");
        positions.push_back(drv.d->l3.resvBitPos);
        ASSERT_LT(drv.d->l3.resvWriteIndex, static_cast<uint32_t>(kResvRingBytes)) << n;
    }
    // The read position was pulled back by the ring's size on the way.
    bool pulledBack = false;
    for (size_t i = 1; i < positions.size(); i++) pulledBack |= positions[i] < positions[i - 1];
    EXPECT_TRUE(pulledBack);
}

TEST(Layer3Frame, TheForbiddenBlockTypeSkipsTheFrameButKeepsItsData) {
    Driver drv;
    FrameSpec bad;
    bad.granule[1][0].windowSwitching = 1;
    bad.granule[1][0].blockType = 0;
    BitWriter w;
    PutScaleFactors(&w, 9);
    std::vector<uint8_t> bytes = w.Bytes();
    LoadFrame(drv.d.get(), bad);
    bad.mainData.assign(static_cast<size_t>(drv.d->mainDataSize), 0);
    std::copy(bytes.begin(), bytes.end(), bad.mainData.end() - 20);
    EXPECT_EQ(drv.Decode(bad), 0);
    FrameSpec next;
    next.mainDataBegin = 20;
    next.scfsi = 0xF;
    next.granule[0][0] = ScaleFactorsOnly();
    EXPECT_EQ(drv.Decode(next), 36);
    ExpectScaleFactors(drv.d.get(), 9, "data of the skipped frame");
}

TEST(Layer3Frame, ASingleChannelStreamNeverTouchesChannelOne) {
    Driver drv;
    Layer3State& l3 = drv.d->l3;
    std::memset(&l3.sideInfo[1], 0x5A, sizeof l3.sideInfo[1]);
    std::memset(&l3.scaleFactors[1], 0x5A, sizeof l3.scaleFactors[1]);
    std::memset(l3.overlap[1], 0x5A, sizeof l3.overlap[1]);
    ChannelSideInfo side = l3.sideInfo[1];
    ScaleFactors sf = l3.scaleFactors[1];
    FrameSpec f;
    f.granule[0][0] = ScaleFactorsOnly();
    for (int n = 0; n < 3; n++) EXPECT_EQ(drv.Decode(f), 36);
    EXPECT_EQ(std::memcmp(&l3.sideInfo[1], &side, sizeof side), 0);
    EXPECT_EQ(std::memcmp(&l3.scaleFactors[1], &sf, sizeof sf), 0);
    for (int half = 0; half < 2; half++) EXPECT_EQ(l3.overlap[1][half][31][17], 0x5A5A5A5A);
}

// Damaged side information: huge lengths, back pointers and positions never take a read outside the
// reservoir (the sanitizers watch), and a good frame afterwards decodes again.
TEST(Layer3Frame, DamagedFramesStayInsideTheReservoirAndDecodingRecovers) {
    Driver drv(1152 * 200);
    for (int n = 0; n < 100; n++) {
        FrameSpec f;
        f.stereo = n % 3 == 0;
        f.mainDataBegin = (n * 97) % 512;
        for (int gr = 0; gr < 2; gr++) {
            for (int ch = 0; ch < 2; ch++) {
                GranuleFields& g = f.granule[gr][ch];
                g.part23Length = 4095;
                g.bigValues = 511;
                g.tableSelect[0] = 24 + (n % 8);
                g.tableSelect[1] = 31;
                g.tableSelect[2] = 23;
                g.region0Count = 15;
                g.region1Count = 7;
                g.scalefacCompress = 15;
            }
        }
        f.mainData.assign(400, static_cast<uint8_t>(n % 2 ? 0xFF : 0x00));
        drv.Decode(f);
        ASSERT_GE(drv.d->l3.resvBitPos, 0);
        drv.d->outIndex = 2;
    }
    FrameSpec good;
    good.granule[0][0] = ScaleFactorsOnly();
    good.granule[1][0] = ScaleFactorsOnly();
    BitWriter w;
    PutScaleFactors(&w, 4);
    PutScaleFactors(&w, 5);
    good.mainData = w.Bytes();
    int calls = 0;
    for (int n = 0; n < 4 && calls == 0; n++) calls = drv.Decode(good);
    EXPECT_EQ(calls, 36);
    ExpectScaleFactors(drv.d.get(), 5, "after the damage");
}

TEST(Layer3Frame, FreeFormatStreamIsRefusedQuietly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MpegDecoder* d = NewMPEG(UPDATER_SHARED_DIR "/vectors/l3-he_free.bit", 0, -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    FreeMPEG(d);
}

}  // namespace
