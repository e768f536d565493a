// The simulated flash partitions and their faults.
#include <fcntl.h>

#include <string>
#include <vector>

#include "platform/flash_layout.h"
#include "platform/platform.h"
#include "platform/sim/sim_flash.h"
#include "tests/support/disc_folder.h"
#include "tests/unit/update_fixture.h"

namespace {
using updatetest::Bytes;
using updatetest::Pattern;
using updatetest::SimRoot;

// Faults of a whole device carry no block and give -1, the others give the block number. Extra
// spaces and a trailing # comment are accepted. An image target is a plain file name such as
// update.img, not limited to the partition names.
TEST(ParseFault, AcceptedLines) {
    struct Case {
        const char* line;
        const char* target;
        bool image;
        sim::FaultKind kind;
        long block;
    } cases[] = {
        {"fault flh0 missing", "flh0", false, sim::FaultKind::kMissing, -1},
        {"fault flh5 open-error", "flh5", false, sim::FaultKind::kOpenError, -1},
        {"fault flh1 write-error block 3", "flh1", false, sim::FaultKind::kWriteError, 3},
        {"  fault  flh2 short-write block 0  # half", "flh2", false, sim::FaultKind::kShortWrite, 0},
        {"fault flh4 zero-write block 12", "flh4", false, sim::FaultKind::kZeroWrite, 12},
        {"fault image update.img read-error block 7", "update.img", true, sim::FaultKind::kReadError, 7},
        {"fault image flh5 short-read block 2", "flh5", true, sim::FaultKind::kShortRead, 2},
        {"fault flh3 read-error block 1", "flh3", false, sim::FaultKind::kReadError, 1},
        {"fault flh0 corrupt block 0", "flh0", false, sim::FaultKind::kCorrupt, 0},
        {"fault flh2 corrupt-once block 4", "flh2", false, sim::FaultKind::kCorruptOnce, 4},
    };
    for (const auto& c : cases) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::ParseFault(c.line, &f, &error)) << c.line << ": " << error;
        EXPECT_EQ(f.target, c.target);
        EXPECT_EQ(f.image, c.image);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.block, c.block);
    }
}

// The refusals mark out the grammar. Partitions end at flh5, and a device fault such as missing
// takes no block, while the others need one that is a whole number from 0. Images accept just the
// two read faults and no folder in the name, and short-read is for images alone.
TEST(ParseFault, RefusedLines) {
    const char* lines[] = {
        "keyboard ready now",
        "fault",
        "fault flh6 missing",
        "fault flh1",
        "fault flh1 explode",
        "fault flh1 write-error",
        "fault flh1 write-error block",
        "fault flh1 write-error block -1",
        "fault flh1 write-error block 2x",
        "fault flh1 missing block 2",
        "fault image flh1 write-error block 1",
        "fault image a/b read-error block 1",
        "fault image flh1 read-error",
        "fault image flh1 corrupt block 1",
        "fault flh1 short-read block 1",
        "fault flh1 corrupt",
        "fault flh1 corrupt-once block x",
    };
    for (const char* line : lines) {
        sim::Fault f;
        std::string error;
        EXPECT_FALSE(sim::ParseFault(line, &f, &error)) << line;
        // Tells whether the line begins with "fault". A line of another kind is no fault either,
        // but no error text is demanded for it.
        if (std::string(line).rfind("fault", 0) == 0) {
            EXPECT_FALSE(error.empty()) << line;
        }
    }
}

class SimFlashTest : public SimRoot {};

// A partition keeps the size of its file. O_TRUNC does not shorten it, a write past the end is
// cut, and at the end itself writing fails with ENOSPC, as on a full device.
TEST_F(SimFlashTest, PartitionsAreFixedSizeFiles) {
    Write("dev/flh2", Bytes(100000, 0xEE));
    int fd = plat::Open("/dev/flh2", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Bytes block = Pattern(kFlashBlock, 1);
    EXPECT_EQ(plat::Write(fd, block.data(), block.size()), kFlashBlock);
    // The second block runs past the end: only what fits is written.
    EXPECT_EQ(plat::Write(fd, block.data(), block.size()), 100000 - kFlashBlock);
    // Cleared first, so that an error number left by an earlier call cannot satisfy the check
    // below.
    errno = 0;
    EXPECT_EQ(plat::Write(fd, block.data(), block.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    plat::Close(fd);
    EXPECT_EQ(Read("dev/flh2").size(), 100000u);
    // The refused third write is recorded as well, so the number of events is that of attempts,
    // not of successes.
    EXPECT_EQ(events_.Of("flash-write").size(), 3u);
    EXPECT_EQ(events_.Of("flash-open").size(), 1u);
    EXPECT_EQ(events_.Of("flash-close").size(), 1u);

    // No file: the device is missing, and opening never creates it.
    errno = 0;
    EXPECT_EQ(plat::Open("/dev/flh4", O_RDWR | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(Path("dev/flh4")));
}

TEST_F(SimFlashTest, OpenFaults) {
    Write("dev/flh1", Bytes(kFlashBlock));
    sim::GetConfig().setupLines = {"fault flh1 open-error", "fault flh0 missing"};
    // The file for flh0 exists, so the ENOENT below comes from the fault and not from a missing
    // file.
    Write("dev/flh0", Bytes(kFlashBlock));
    errno = 0;
    EXPECT_EQ(plat::Open("/dev/flh1", O_RDWR), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(plat::Open("/dev/flh0", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The same fault line meets two files named flh1. The one under OQ/en-gb fails at block 1, while
// the one under en-gb alone reads through to its end.
TEST_F(SimFlashTest, ImageReadFaultOnlyInImageFolders) {
    Bytes image = Pattern(3 * kFlashBlock, 2);
    Write(testdisc::InRoot("OQ/en-gb/flh1"), image);
    Write(testdisc::InRoot("en-gb/flh1"), image);
    sim::GetConfig().setupLines = {"fault image flh1 read-error block 1"};
    Bytes buffer(kFlashBlock);

    int other = plat::Open(testdisc::OnPlayer("en-gb/flh1").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::Read(other, buffer.data(), buffer.size()), kFlashBlock);
    plat::Close(other);

    int fd = plat::Open(testdisc::OnPlayer("OQ/en-gb/flh1").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Block 0 still reads correctly: the error belongs to block 1, not to the file.
    EXPECT_EQ(plat::Read(fd, buffer.data(), buffer.size()), kFlashBlock);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin()));
    errno = 0;
    EXPECT_EQ(plat::Read(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, EIO);
    plat::Close(fd);
    EXPECT_EQ(events_.Of("image-read-error").size(), 1u);
    // Two files were closed but one event is expected, as the file outside the image folder is not
    // recorded.
    EXPECT_EQ(events_.Of("image-close").size(), 1u);
}

TEST_F(SimFlashTest, ReadErrorAndCorruptedWrites) {
    Bytes before = Pattern(3 * kFlashBlock, 3);
    Write("dev/flh1", before);
    sim::GetConfig().setupLines = {"fault flh1 read-error block 1", "fault flh1 corrupt block 0",
                                   "fault flh1 corrupt-once block 2"};
    int fd = plat::Open("/dev/flh1", O_RDWR);
    ASSERT_GE(fd, 0);
    Bytes buffer(kFlashBlock);
    // Lies wholly inside block 0. It leaves the position at 100, so the full-size read that
    // follows runs 100 bytes into block 1.
    EXPECT_EQ(plat::Read(fd, buffer.data(), 100), 100);
    // A read that reaches into block 1 fails, wherever it starts.
    errno = 0;
    EXPECT_EQ(plat::Read(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, EIO);
    Bytes block = Pattern(kFlashBlock, 4);
    // Block 1 is not written here, so its old pattern must still be there after both rounds.
    Bytes want = before;
    // Two rounds tell the two faults apart: corrupt damages both writes of block 0, corrupt-once
    // just the first write of block 2. After the second round block 2 holds the exact pattern.
    for (int round = 0; round < 2; ++round) {
        for (long b : {0L, 2L}) {
            ASSERT_EQ(plat::Seek(fd, b * kFlashBlock, SEEK_SET), b * kFlashBlock);
            EXPECT_EQ(plat::Write(fd, block.data(), block.size()), kFlashBlock);  // reported as written
            std::copy(block.begin(), block.end(), want.begin() + b * kFlashBlock);
            // Block 0 always keeps one bit flipped; block 2 only after its first write.
            if (b == 0 || round == 0) want[static_cast<size_t>(b * kFlashBlock + kFlashBlock / 2)] ^= 0x10;
        }
        // Compares the stored bytes as a whole. The read error on block 1 does not get in the way,
        // since it acts on reads through plat::Read.
        EXPECT_EQ(Read("dev/flh1"), want) << "round " << round;
    }
    plat::Close(fd);
}

// `flash write-time MS`: each write to a partition takes that long on the simulation clock; a write the
// partition refuses takes none.
TEST_F(SimFlashTest, WritesTakeTheTimeTheScenarioGives) {
    // The scenario lines and the milliseconds per write they give. Lines of other kinds are passed
    // over, and of two write-time lines the later one counts: 900 then 400 gives 400.
    struct Case {
        std::vector<std::string> lines;
        long ms;
    } cases[] = {
        {{}, 0},
        {{"flash write-time 0"}, 0},
        {{"flash  write-time 250  # a slow flash", "keyboard ready now"}, 250},
        {{"flash write-time 900", "flash write-time 400"}, 400},
    };
    Write("dev/flh3", Bytes(3 * kFlashBlock, 0));
    Bytes block = Pattern(kFlashBlock, 6);
    for (const Case& c : cases) {
        sim::GetConfig().setupLines = c.lines;
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(sim::ScenarioFlashWriteMs(), c.ms);
        int fd = plat::Open("/dev/flh3", O_RDWR);
        ASSERT_GE(fd, 0);
        uint64_t start = plat::NowUs();
        EXPECT_EQ(plat::Write(fd, block.data(), block.size()), kFlashBlock);
        EXPECT_EQ(plat::Write(fd, block.data(), block.size()), kFlashBlock);
        uint64_t took = plat::NowUs() - start;
        // Two writes at 250 ms must take at least 500000 microseconds. It is a lower bound, so
        // other time passing on the clock does no harm.
        EXPECT_GE(took, static_cast<uint64_t>(2 * c.ms * 1000));
        plat::Close(fd);
    }
    sim::GetConfig().setupLines = {"flash write-time 500", "fault flh3 write-error block 0"};
    int fd = plat::Open("/dev/flh3", O_RDWR);
    ASSERT_GE(fd, 0);
    uint64_t start = plat::NowUs();
    EXPECT_EQ(plat::Write(fd, block.data(), block.size()), -1);
    // A refused write that was charged its 500 ms would take at least 500000 microseconds and fail
    // here.
    EXPECT_LT(plat::NowUs() - start, 500000u);
    plat::Close(fd);
}

// A short read loses nothing: the next read goes on where it stopped. A reader that wants whole
// blocks must therefore keep reading until its buffer is full, and take 0, not a short count, as
// the end of the file.
TEST_F(SimFlashTest, ShortImageReadGivesTheRestNext) {
    Bytes image = Pattern(3 * kFlashBlock, 5);
    Write(testdisc::InRoot("OQ/en-gb/flh1"), image);
    sim::GetConfig().setupLines = {"fault image flh1 short-read block 1"};
    int fd = plat::Open(testdisc::OnPlayer("OQ/en-gb/flh1").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got;
    Bytes buffer(kFlashBlock);
    std::vector<ssize_t> sizes;
    for (;;) {
        ssize_t n = plat::Read(fd, buffer.data(), buffer.size());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        sizes.push_back(n);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    plat::Close(fd);
    // The second read stops halfway through block 1. The third is full size again but runs from
    // the middle of block 1 to the middle of block 2, which leaves half a block for the fourth.
    EXPECT_EQ(sizes, (std::vector<ssize_t>{kFlashBlock, kFlashBlock / 2, kFlashBlock, kFlashBlock / 2}));
    EXPECT_EQ(got, image);
    EXPECT_EQ(events_.Of("image-short-read").size(), 1u);
}

}  // namespace
