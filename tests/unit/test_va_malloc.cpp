/*
 * Checks the allocation wrappers: an audio block records its byte count, a negative count gives
 * null, and the failure hook makes later allocations fail.
 */
#include <gtest/gtest.h>

#include "common/types.h"
#include "common/va_malloc.h"

TEST(Allocation, BlockCarriesItsByteCount) {
    AudioBlock* block = NewAudioBlock(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 8);
    BlockSamples(block)[3] = -5;
    EXPECT_EQ(BlockSamples(block)[3], -5);
    va_free(block);
    EXPECT_EQ(NewAudioBlock(-1), nullptr);
}

TEST(Allocation, FailureHookFailsTheNthAndLater) {
    // With 2, the first call succeeds and the following ones return null until 0 switches the hook
    // off.
    va_fail_after(2);
    void* first = va_malloc(4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(va_malloc(4), nullptr);
    EXPECT_EQ(va_calloc(1, 4), nullptr);
    va_fail_after(0);
    void* again = va_malloc(4);
    EXPECT_NE(again, nullptr);
    va_free(first);
    va_free(again);
}
