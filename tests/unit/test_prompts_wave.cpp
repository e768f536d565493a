/*
 * Checks the samples a wave generator hands out as a series of audio blocks. The first two tests
 * empty a generator into one flat list of samples plus the block sizes, then compare both with
 * worked-out values. GenWave returns null at the end of a wave and on failure alike, so the
 * failure tests also compare the printed text. The caller frees the blocks and the generator
 * separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/va_malloc.h"
#include "prompts/wave.h"

namespace {

// Every block of the generator: the sizes in samples and all samples in order.
struct Blocks {
    std::vector<int> sizes;
    std::vector<int> samples;
};

Blocks Drain(WaveGenerator* g, int blockBytes) {
    Blocks run;
    while (AudioBlock* b = GenWave(blockBytes, g)) {
        run.sizes.push_back(b->size / 2);
        for (int32_t i = 0; i < b->size / 2; ++i) run.samples.push_back(BlockSamples(b)[i]);
        va_free(b);
        // Bounds a generator that does not end: the loop gives up after 101 blocks.
        if (run.sizes.size() > 100) break;
    }
    return run;
}

TEST(WaveGenerator, SquareWaveOfTheKeyClick) {
    WaveGenerator* g = NewGenWave(kWaveSquare, 20, 66, 512);
    ASSERT_NE(g, nullptr);
    Blocks run = Drain(g, 512);
    EXPECT_EQ(run.sizes, (std::vector<int>{256, 256}));
    for (int i = 0; i < 512; ++i) {
        // A period of 66 gives halves of 33 samples: 0 to 32 are -2560, 33 to 65 are 2560, and so
        // on across the block border at 256.
        int expected = ((i / 33) & 1) ? 2560 : -2560;
        ASSERT_EQ(run.samples[static_cast<size_t>(i)], expected) << i;
    }
    EXPECT_EQ(GenWave(512, g), nullptr);
    FreeGenWave(g);
}

TEST(WaveGenerator, ConstantLevelOfAPause) {
    WaveGenerator* g = NewGenWave(kWaveConstant, 0, 2, 5512);
    Blocks run = Drain(g, 512);
    // 5512 samples at 256 per 512-byte block make 21 full blocks (5376 samples) and a last one of
    // 136.
    std::vector<int> sizes(21, 256);
    sizes.push_back(136);
    EXPECT_EQ(run.sizes, sizes);
    for (int s : run.samples) ASSERT_EQ(s, 0);
    FreeGenWave(g);
    g = NewGenWave(kWaveConstant, -300, 2, 3);
    EXPECT_EQ(Drain(g, 512).samples, (std::vector<int>{-300, -300, -300}));
    FreeGenWave(g);
}

TEST(WaveGenerator, ZeroTotalOrHalfPeriodIsReportedOnEveryCall) {
    struct {
        // A period of 1 has a half period of 0 in integer division, so it is reported just like a
        // period of 0.
        int kind, period, total;
    } cases[] = {{kWaveConstant, 2, 0}, {kWaveSquare, 1, 100}, {kWaveSquare, 0, 100}};
    for (auto c : cases) {
        WaveGenerator* g = NewGenWave(c.kind, 10, c.period, c.total);
        testing::internal::CaptureStdout();
        EXPECT_EQ(GenWave(512, g), nullptr);
        EXPECT_EQ(GenWave(512, g), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Erreur SamplePerPeriode ou TotalSample = 0\nErreur SamplePerPeriode ou TotalSample = 0\n");
        FreeGenWave(g);
    }
    EXPECT_EQ(GenWave(512, nullptr), nullptr);
}

TEST(WaveGenerator, OutOfMemory) {
    WaveGenerator* g = NewGenWave(kWaveSquare, 20, 66, 512);
    // Both allocations below fail until va_fail_after(0); g was made before, so it still has to be
    // freed at the end.
    va_fail_after(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GenWave(512, g), nullptr);
    EXPECT_EQ(NewGenWave(kWaveSquare, 20, 66, 512), nullptr);
    va_fail_after(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GenWave(): out of memory\nNewGenWave(): out of memory\n");
    FreeGenWave(g);
}

}  // namespace
