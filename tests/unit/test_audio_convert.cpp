#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/convert.h"
#include "common/va_malloc.h"

namespace {

using Frames = std::vector<std::pair<int, int>>;

AudioBlock* StereoBlock(const Frames& frames) {
    AudioBlock* b = NewAudioBlock(static_cast<int32_t>(frames.size() * 4));
    for (size_t i = 0; i < frames.size(); ++i) {
        BlockSamples(b)[2 * i] = static_cast<int16_t>(frames[i].first);
        BlockSamples(b)[2 * i + 1] = static_cast<int16_t>(frames[i].second);
    }
    return b;
}

Frames FramesOf(const AudioBlock* b) {
    Frames out;
    for (int32_t i = 0; i < b->size / 4; ++i)
        out.emplace_back(BlockSamples(b)[2 * i], BlockSamples(b)[2 * i + 1]);
    return out;
}

// Converts and returns the frames, freeing the result.
Frames Convert(const Frames& in, int rate, int start) {
    AudioBlock* out = ConvertTo44100(StereoBlock(in), rate, start);
    if (!out) return {{-99999, -99999}};
    Frames f = FramesOf(out);
    va_free(out);
    return f;
}

int Mid(int a, int b) {
    return a + (b - a) / 2;  // C++ division truncates toward zero
}

class ConvertTest : public ::testing::Test {
   protected:
    void SetUp() override { ResetConverter(); }
};

// 256 frames with large swings both ways, so that truncation toward zero matters.
Frames Ramp(int seed) {
    Frames f;
    for (int i = 0; i < 256; ++i) {
        int v = ((i * 7919 + seed) % 65535) - 32768;
        f.emplace_back(v, -v / 3 + (i & 1));
    }
    return f;
}

TEST_F(ConvertTest, DoublingRateInterpolatesMidpointsAndCarriesTheLastFrame) {
    Frames a = Ramp(1);
    Frames out = Convert(a, 22050, 1);
    ASSERT_EQ(out.size(), 510u);
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(out[2 * i], a[i]) << i;
        EXPECT_EQ(out[2 * i + 1].first, Mid(a[i].first, a[i + 1].first)) << i;
        EXPECT_EQ(out[2 * i + 1].second, Mid(a[i].second, a[i + 1].second)) << i;
    }
    Frames b = Ramp(12345);
    Frames next = Convert(b, 22050, 0);
    ASSERT_EQ(next.size(), 512u);
    EXPECT_EQ(next[0], a[255]);
    EXPECT_EQ(next[1].first, Mid(a[255].first, b[0].first));
    EXPECT_EQ(next[2], b[0]);
    EXPECT_EQ(next[511].second, Mid(b[254].second, b[255].second));
}

TEST_F(ConvertTest, The44100RateReturnsTheSameBlockAndLeavesTheStateAlone) {
    Frames a = Ramp(3);
    va_free(ConvertTo44100(StereoBlock(a), 22050, 1));
    AudioBlock* same = StereoBlock(Ramp(4));
    EXPECT_EQ(ConvertTo44100(same, 44100, 1), same);
    EXPECT_EQ(FramesOf(same), Ramp(4));
    va_free(same);
    Frames next = Convert({{100, 200}}, 22050, 0);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], a[255]);
}

TEST_F(ConvertTest, OneFrameStreamStartGivesNothingAndBecomesThePreviousFrame) {
    EXPECT_TRUE(Convert({{500, -500}}, 22050, 1).empty());
    Frames next = Convert({{1500, 500}}, 22050, 0);
    EXPECT_EQ(next, (Frames{{500, -500}, {1000, 0}}));
}

TEST_F(ConvertTest, EmptyAndNullBlocksPassThrough) {
    EXPECT_EQ(ConvertTo44100(nullptr, 22050, 1), nullptr);
    AudioBlock* empty = NewAudioBlock(2);  // less than one frame
    EXPECT_EQ(ConvertTo44100(empty, 8000, 1), empty);
    va_free(empty);
}

TEST_F(ConvertTest, RateZeroIsDroppedWithoutDividing) {
    EXPECT_EQ(ConvertTo44100(StereoBlock(Ramp(5)), 0, 1), nullptr);
    EXPECT_EQ(ConvertTo44100(StereoBlock(Ramp(5)), 0, 0), nullptr);
}

struct AveragingCase {
    int rate;
    std::vector<int> lefts;
    std::vector<int> expected;
};

TEST_F(ConvertTest, AveragingWorkedValues) {
    const AveragingCase cases[] = {
        {48000, {0, 1000, 2000, 3000}, {75, 1150, 2225}},
        {88200, {100, 200, 300, 400, 500}, {133, 300}},
        // Negative sums truncate toward zero too: -(48000 x 0 + 3900 x 1000) / 51900 = -75.1.
        {48000, {0, -1000, -2000}, {-75, -1150}},
    };
    for (const AveragingCase& c : cases) {
        ResetConverter();
        Frames in;
        for (int v : c.lefts) in.emplace_back(v, -v);
        Frames out = Convert(in, c.rate, 1);
        ASSERT_EQ(out.size(), c.expected.size()) << c.rate;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].first, c.expected[i]) << c.rate << " frame " << i;
            EXPECT_EQ(out[i].second, -c.expected[i]) << c.rate << " frame " << i;
        }
    }
}

TEST_F(ConvertTest, AveragingWritesInPlaceAndContinuesAcrossBlocks) {
    // 1152 frames at 48000 Hz become about 1152 x 44100 / 48000 = 1058.4 frames, in the same block.
    Frames in(1152, {1000, -1000});
    AudioBlock* block = StereoBlock(in);
    AudioBlock* out = ConvertTo44100(block, 48000, 1);
    ASSERT_EQ(out, block);
    EXPECT_NEAR(out->size / 4, 1058, 1);
    for (auto f : FramesOf(out)) EXPECT_EQ(f, std::make_pair(1000, -1000));
    va_free(out);
    // Converted block by block, a stream gives exactly as many frames as converted in one piece.
    ResetConverter();
    Frames whole;
    for (int i = 0; i < 2000; ++i) whole.emplace_back(i * 13 % 30000, -(i * 7 % 20000));
    Frames one = Convert(whole, 96000, 1);
    ResetConverter();
    Frames pieces;
    for (size_t at = 0; at < whole.size(); at += 333) {
        Frames part(whole.begin() + static_cast<long>(at),
                    whole.begin() + static_cast<long>(std::min(at + 333, whole.size())));
        Frames got = Convert(part, 96000, at == 0);
        pieces.insert(pieces.end(), got.begin(), got.end());
    }
    EXPECT_EQ(one, pieces);
}

TEST_F(ConvertTest, AveragingBeforeAnyStreamStartNeverDividesByZero) {
    // The weights are all 0 at program start: the first output frame has no weight and is skipped;
    // the following frames are proper weighted means.
    Frames out = Convert({{600, 600}, {600, 600}, {600, 600}, {600, 600}}, 48000, 0);
    EXPECT_FALSE(out.empty());
    for (auto f : out) EXPECT_EQ(f, std::make_pair(600, 600));
}

TEST_F(ConvertTest, UpsamplingGivesTheExactFrameCountForEveryRate) {
    // Over a stream of whole seconds the number of output frames is exactly 44100 per second, whatever
    // the block size, and a constant signal stays constant.
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44099, 1}) {
        ResetConverter();
        int64_t total = 0;
        const int kBlock = 100;
        int frames = rate * 2;
        for (int at = 0; at < frames; at += kBlock) {
            int n = std::min(kBlock, frames - at);
            Frames out = Convert(Frames(static_cast<size_t>(n), {-7, 7}), rate, at == 0);
            for (auto f : out) ASSERT_EQ(f, std::make_pair(-7, 7)) << rate;
            total += static_cast<int64_t>(out.size());
        }
        // The first frame of the stream only sets the start: 2 s minus one input interval.
        EXPECT_EQ(total, 2 * 44100 - 44100 / rate) << rate;
    }
}

TEST_F(ConvertTest, OutOfMemoryDropsTheBlock) {
    AudioBlock* block = StereoBlock(Ramp(9));
    va_fail_after(1);
    EXPECT_EQ(ConvertTo44100(block, 22050, 1), nullptr);
    va_fail_after(0);
}

}  // namespace
