/*
 * Checks that a SampleReader hands out a byte range of a file as successive audio blocks. The
 * fixture fills a temporary file with a known pattern, and each test opens a range with
 * NewGetBuffer, calls GetBuffer until it returns null and releases the reader with FreeGetBuffer.
 * Returned blocks belong to the caller, while the descriptor stays open after the reader is freed.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "prompts/chunks.h"

namespace {

class ChunkReaderTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char name[] = "/tmp/chunksXXXXXX";
        fd_ = mkstemp(name);
        ASSERT_GE(fd_, 0);
        // The unlinked file stays usable through the descriptor and disappears once that is
        // closed, even if a test fails.
        unlink(name);
        // The pattern repeats only after 256 bytes, so a chunk read 128 bytes off would not match.
        for (int i = 0; i < 400; ++i) bytes_.push_back(static_cast<uint8_t>(i * 7));
        ASSERT_EQ(write(fd_, bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
    }
    void TearDown() override { close(fd_); }
    int fd_ = -1;
    std::vector<uint8_t> bytes_;
};

TEST_F(ChunkReaderTest, ReadsTheRangeInChunks) {
    // The end offset is exclusive: 350 - 50 = 300 bytes, handed out as 128 + 128 + 44.
    SampleReader* r = NewGetBuffer(fd_, 50, 350);
    ASSERT_NE(r, nullptr);
    std::vector<int32_t> sizes;
    off_t at = 50;
    while (AudioBlock* b = GetBuffer(128, r)) {
        sizes.push_back(b->size);
        const auto* got = reinterpret_cast<const uint8_t*>(BlockSamples(b));
        for (int32_t i = 0; i < b->size; ++i) ASSERT_EQ(got[i], bytes_[static_cast<size_t>(at + i)]);
        at += b->size;
        // The reader seeks before every chunk: moving the descriptor in between changes nothing.
        lseek(fd_, 0, SEEK_SET);
        va_free(b);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{128, 128, 44}));
    EXPECT_EQ(GetBuffer(128, r), nullptr);  // stays at the end
    FreeGetBuffer(r);
}

TEST_F(ChunkReaderTest, EndPastTheFileStopsAtTheFileEnd) {
    SampleReader* r = NewGetBuffer(fd_, 300, 1000);
    AudioBlock* b = GetBuffer(512, r);
    ASSERT_NE(b, nullptr);
    // Only bytes 300 to 399 exist, so a request for 512 yields a short block of 100, not an error.
    EXPECT_EQ(b->size, 100);
    va_free(b);
    EXPECT_EQ(GetBuffer(512, r), nullptr);
    FreeGetBuffer(r);
}

TEST_F(ChunkReaderTest, NullReaderZeroSizeEmptyRangeAndErrors) {
    EXPECT_EQ(GetBuffer(128, nullptr), nullptr);
    SampleReader* r = NewGetBuffer(fd_, 4, 4);
    EXPECT_EQ(GetBuffer(128, r), nullptr);
    FreeGetBuffer(r);
    r = NewGetBuffer(fd_, 0, 10);
    // A zero chunk size returns null even though ten bytes are available.
    EXPECT_EQ(GetBuffer(0, r), nullptr);
    va_fail_after(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetBuffer(10, r), nullptr);
    EXPECT_EQ(NewGetBuffer(fd_, 0, 1), nullptr);
    va_fail_after(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GetBuffer(): out of memory\nNewGetBuffer(): out of memory\n");
    // The reader outlives a failed GetBuffer and still has to be freed.
    FreeGetBuffer(r);
    // A descriptor that cannot be read: the error is reported and the stream ends.
    int bad = open("/dev/null", O_WRONLY);
    r = NewGetBuffer(bad, 0, 10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetBuffer(10, r), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GetBuffer(): read(): Bad file descriptor\n");
    FreeGetBuffer(r);
    close(bad);
}

}  // namespace
