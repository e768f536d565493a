// The bookmark/profile area: the fresh profile block and the erase block.
#include <cstring>

#include "media/media.h"
#include "tests/unit/update_fixture.h"
#include "update/update.h"

namespace {
using updatetest::Bytes;
using updatetest::Pattern;
using updatetest::SimRoot;

constexpr size_t kBlock = 65536;

// Stores the low `width` bytes of the value, lowest byte first, whatever the byte order of the
// host: Put(b, 92, 8, 4) gives 08 00 00 00 at 92 to 95. The caller must leave room for `width`
// bytes after `at`.
void Put(Bytes& b, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

class ProfileTest : public SimRoot {};

// The model must match "OQ" exactly to get the speed 8 and the extra console line. "OQX" and "oq"
// get 4 like the other models, so neither a prefix nor another letter case counts.
TEST_F(ProfileTest, FlushWritesTheProfileBlock) {
    struct Case {
        const char* model;
        uint32_t speed;
        const char* console;
    } cases[] = {
        {"OQ", 8, "Flushing Bookmarks/Profile\nUsing speed setting for OldQuenda\n"},
        {"OQX", 4, "Flushing Bookmarks/Profile\n"},
        {"oq", 4, "Flushing Bookmarks/Profile\n"},
        {"PX", 4, "Flushing Bookmarks/Profile\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Bytes before = Pattern(3 * kBlock, 1);
        Write("dev/flh3", before);
        std::memset(&g_update, 0, sizeof g_update);
        std::strcpy(g_update.model, c.model);
        std::string out = Console([] { EXPECT_EQ(FlushBookmarks(), 0); });
        EXPECT_EQ(out, c.console);
        Bytes want = before;
        // The first block becomes zeros apart from the four fields set below; the other two blocks
        // must keep their old pattern.
        std::fill(want.begin(), want.begin() + kBlock, 0);
        Put(want, 0, 24, 2);
        Put(want, 92, c.speed, 4);
        Put(want, 96, 5, 4);
        Put(want, 112, 72, 4);
        EXPECT_EQ(Read("dev/flh3"), want);
    }
}

TEST_F(ProfileTest, FlushFailures) {
    sim::GetConfig().setupLines = {"fault flh3 missing"};
    std::string out = Console([] { EXPECT_EQ(FlushBookmarks(), -1); });
    EXPECT_EQ(out,
              "Flushing Bookmarks/Profile\nError opening the Bookmarks device /dev/flh3, No such file or "
              "directory\n");
    sim::GetConfig().setupLines = {"fault flh3 write-error block 0"};
    Write("dev/flh3", Pattern(kBlock, 2));
    out = Console([] { EXPECT_EQ(FlushBookmarks(), -1); });
    EXPECT_EQ(out,
              "Flushing Bookmarks/Profile\nError writing zeros to Device /dev/flh3, Input/output error\n");
    // One close for two calls: the first failed to open the device and had nothing to close, the
    // second failed at the write and still had to close it.
    EXPECT_EQ(events_.Of("flash-close").size(), 1u);
    // A short write sets no error number: it is told as what it is.
    sim::GetConfig().setupLines = {"fault flh3 short-write block 0"};
    // The device takes 32768 of the 65536 bytes. That is no system error, so the message gives the
    // byte count where the others print an error text.
    out = Console([] { EXPECT_EQ(FlushBookmarks(), -1); });
    EXPECT_EQ(out,
              "Flushing Bookmarks/Profile\nError writing zeros to Device /dev/flh3, short write (32768 "
              "bytes)\n");
}

// Unlike FlushBookmarks, which rewrites a whole 65536-byte block, this zeroes just the first 128
// bytes. The rest of that block keeps its old contents.
TEST_F(ProfileTest, EraseWritesTheEraseBlockOnly) {
    Bytes before = Pattern(2 * kBlock, 3);
    Write("dev/flh3", before);
    std::string out = Console([] { EraseBookmarks(); });
    EXPECT_EQ(out, "");
    Bytes want = before;
    std::fill(want.begin(), want.begin() + kEraseBlockSize, 0);
    EXPECT_EQ(Read("dev/flh3"), want);
    auto writes = events_.Of("flash-write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("\"device\":\"/dev/flh3\",\"offset\":0,\"length\":128"), std::string::npos);
    EXPECT_EQ(events_.Of("flash-close").size(), 1u);

    sim::GetConfig().setupLines = {"fault flh3 open-error"};
    // The result is not looked at here, so the console text is what shows whether the erase
    // failed.
    out = Console([] { EraseBookmarks(); });
    EXPECT_EQ(out, "Erreur ouverture de flash\n");

    // A short or failed write of the erase block is told.
    const char* const faults[][2] = {
        {"fault flh3 short-write block 0", "Error erasing Device /dev/flh3, short write (64 bytes)\n"},
        {"fault flh3 write-error block 0", "Error erasing Device /dev/flh3, Input/output error\n"},
    };
    // A short write stores half of what was asked, here 64 of the 128 bytes, and must be reported
    // with that count.
    for (const auto& f : faults) {
        sim::GetConfig().setupLines = {f[0]};
        out = Console([] { EraseBookmarks(); });
        EXPECT_EQ(out, f[1]);
    }
}

}  // namespace
