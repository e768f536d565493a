// The partition writer over the simulated flash: whole blocks, the identity record, and every way a
// copy can fail.
#include <fcntl.h>
#include <cstring>

#include "platform/platform.h"
#include "tests/support/disc_folder.h"
#include "tests/unit/update_fixture.h"
#include "update/update.h"

namespace {
using updatetest::Bytes;
using updatetest::Pattern;
using updatetest::SimRoot;

constexpr size_t kBlock = 65536;
// Relative to the simulated root, so Copy puts a slash in front to open it as a player path. The
// model and language folders matter: "fault image" lines do not act on an flh1 that lies in a
// language folder alone.
const std::string kImage = testdisc::InRoot("OQ/en-gb/flh1");

// Counts the places where `what` starts. The search goes on one character after each hit, so
// overlapping hits would count too.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs CopyPartition on an image file and a simulated partition that are both opened here. The
// descriptors stay in the fixture after the copy, because the tests must see whether it closed
// them.
class CopyTest : public SimRoot {
   protected:
    void SetUp() override {
        SimRoot::SetUp();
        g_identity = IdentityRecord{12, 3456, 305070, {}};
        // Nonzero rest bytes make a record that was stamped without them differ from the expected
        // one.
        for (int i = 0; i < 20; ++i) g_identity.rest[i] = static_cast<uint8_t>(i + 1);
    }

    // Copies `image` onto a partition holding `before`; the result, the console, and the descriptors.
    int Copy(const Bytes& image, const Bytes& before, IdentityMode mode, std::string* console) {
        Write(kImage, image);
        Write("dev/flh1", before);
        image_ = plat::Open(("/" + kImage).c_str(), O_RDONLY);
        // Opened for reading as well as writing, since the copy takes the old record from the
        // partition and compares blocks with what is already there.
        device_ = plat::Open("/dev/flh1", O_RDWR);
        EXPECT_GE(image_, 0);
        EXPECT_GE(device_, 0);
        int result = -1;
        *console = Console([&] { result = CopyPartition("Kernel", image_, device_, mode); });
        return result;
    }
    // For use after a complete copy. After a failed one CopyPartition has closed both files
    // itself, so closing them here would close them twice.
    void CloseBoth() {
        plat::Close(image_);
        plat::Close(device_);
    }

    // Builds the partition as it should look after the first `blocks` image blocks. The record
    // comes from bytes 16 to 47 of the old partition or from g_identity, depending on the mode,
    // and stays empty for IdentityNone. For IdentityFromFile, g_identity must still hold what the
    // copy used.
    Bytes Expected(const Bytes& image, const Bytes& before, IdentityMode mode, size_t blocks) {
        Bytes record;
        if (mode == IdentityFromFlash) {
            record.assign(before.begin() + 16, before.begin() + 48);
        } else if (mode == IdentityFromFile) {
            record.resize(kIdentitySize);
            EncodeIdentity(g_identity, record.data());
        }
        return updatetest::ExpectedCopy(image, before, record, static_cast<long>(blocks));
    }

    int image_ = -1;
    int device_ = -1;
};

struct SizeCase {
    size_t imageSize;
    IdentityMode mode;
};

TEST_F(CopyTest, WholeBlocksAndTheIdentityRecord) {
    const SizeCase cases[] = {
        {3 * kBlock, IdentityNone},
        {3 * kBlock, IdentityFromFile},
        {3 * kBlock, IdentityFromFlash},
        {1, IdentityNone},
        {1, IdentityFromFile},
        {1, IdentityFromFlash},
        {2 * kBlock + 100, IdentityNone},
        {kBlock - 1, IdentityFromFile},
        {0, IdentityNone},
        {0, IdentityFromFile},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "image " << c.imageSize << " mode " << c.mode);
        events_.Clear();
        Bytes image = Pattern(c.imageSize, 7);
        Bytes before = Pattern(6 * kBlock, 8);
        // A copy with IdentityFromFlash loads the partition's record into g_identity. The set
        // value is put back afterwards, otherwise the later IdentityFromFile cases would run with
        // the wrong record.
        IdentityRecord kept = g_identity;
        std::string console;
        ASSERT_EQ(Copy(image, before, c.mode, &console), kCopyDone);
        // Rounds up to whole blocks: 1 byte gives 1, 2 * 65536 + 100 bytes give 3, and an empty
        // image gives 0, so nothing is written.
        size_t blocks = (c.imageSize + kBlock - 1) / kBlock;
        EXPECT_EQ(Read("dev/flh1"), Expected(image, before, c.mode, blocks));
        // One offset line more than there are blocks: the last one is printed before the end of
        // the image is found. An empty image therefore still prints 0x00000000.
        EXPECT_EQ(Count(console, "Kernel: 0x"), blocks + 1);
        EXPECT_EQ(Count(console, "HeartBeat 2!\n"), blocks);
        EXPECT_NE(console.find("Kernel: 0x00000000\n"), std::string::npos);
        // "Block updated" with its line end is 14 characters long and must be the last thing
        // printed.
        EXPECT_TRUE(console.size() >= 14 && console.substr(console.size() - 14) == "Block updated\n");
        auto writes = events_.Of("flash-write");
        ASSERT_EQ(writes.size(), blocks);
        for (size_t b = 0; b < blocks; ++b) {
            // The length is a full block even where the image has fewer bytes left, as with the
            // 1-byte image.
            EXPECT_NE(writes[b].find("\"offset\":" + std::to_string(b * kBlock) + ",\"length\":65536"),
                      std::string::npos);
        }
        // The caller closes the files after a complete copy.
        EXPECT_TRUE(IsOpen(image_));
        EXPECT_TRUE(IsOpen(device_));
        CloseBoth();
        if (c.mode == IdentityFromFlash) {
            uint8_t got[kIdentitySize];
            EncodeIdentity(g_identity, got);
            EXPECT_EQ(std::memcmp(got, before.data() + 16, kIdentitySize), 0);
            g_identity = kept;
        }
    }
}

TEST_F(CopyTest, OffsetLinesCountTheBlocks) {
    std::string console;
    ASSERT_EQ(Copy(Pattern(2 * kBlock, 1), Pattern(4 * kBlock, 2), IdentityNone, &console), kCopyDone);
    EXPECT_EQ(console,
              "Kernel: 0x00000000\nHeartBeat 2!\nKernel: 0x00010000\nHeartBeat 2!\nKernel: 0x00020000\n"
              "Block updated\n");
    CloseBoth();
}

// What the failing block left on the partition.
enum class Left { kNothing, kHalf, kWhole, kFlipped };

// A fault, the partition it hits, and the state the failed copy must leave behind: some complete
// blocks, then whatever `left` says about the failing one.
struct FailureCase {
    const char* fault;
    // The value 2 provokes a failure of its own: the image needs four blocks, so the third write
    // has no room.
    size_t partitionBlocks;
    IdentityMode mode;
    size_t blocksWritten;  // whole image blocks that reached the partition before the failing one
    Left left;
    const char* line;  // the console line that tells the failure
};

TEST_F(CopyTest, FailuresStopTheCopyAndCloseBothFiles) {
    const FailureCase cases[] = {
        {"fault flh1 write-error block 0", 6, IdentityFromFile, 0, Left::kNothing, "erreur writing\n"},
        {"fault flh1 write-error block 2", 6, IdentityNone, 2, Left::kNothing, "erreur writing\n"},
        {"fault flh1 short-write block 0", 6, IdentityFromFile, 0, Left::kHalf, "erreur writing\n"},
        {"fault flh1 short-write block 1", 6, IdentityNone, 1, Left::kHalf, "erreur writing\n"},
        {"fault flh1 zero-write block 0", 6, IdentityFromFlash, 0, Left::kNothing,
         "Write marche pas\nerreur writing\n"},
        {"fault flh1 zero-write block 2", 6, IdentityNone, 2, Left::kNothing,
         "Write marche pas\nerreur writing\n"},
        {"fault image flh1 read-error block 0", 6, IdentityFromFile, 0, Left::kNothing,
         "Lecture image marche pas"},
        {"fault image flh1 read-error block 1", 6, IdentityNone, 1, Left::kNothing,
         "Lecture image marche pas"},
        // A block that still reads back otherwise after its second write is a failed write.
        {"fault flh1 corrupt block 1", 6, IdentityNone, 1, Left::kFlipped,
         "Relecture differente: Kernel 0x00010000\nerreur writing\n"},
        // Written, but it cannot be read back: not known to be written, so the copy stops.
        {"fault flh1 read-error block 2", 6, IdentityNone, 2, Left::kWhole, "erreur writing\n"},
        {"", 2, IdentityNone, 2, Left::kNothing,
         "erreur writing\n"},  // the image is larger than the partition
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.fault);
        events_.Clear();
        sim::GetConfig().setupLines = {c.fault};
        Bytes image = Pattern(3 * kBlock + 10, 9);
        Bytes before = Pattern(c.partitionBlocks * kBlock, 10);
        std::string console;
        ASSERT_EQ(Copy(image, before, c.mode, &console), kCopyFailed);
        EXPECT_NE(console.find(c.line), std::string::npos) << console;
        EXPECT_EQ(console.find("Block updated"), std::string::npos);
        // For the failed image reads the console must not blame the flash as well.
        if (std::string(c.line).find("erreur writing") == std::string::npos) {
            EXPECT_EQ(console.find("erreur writing"), std::string::npos) << "nothing failed to write";
        }
        EXPECT_FALSE(IsOpen(image_));
        EXPECT_FALSE(IsOpen(device_));
        // Exactly one close: a failure path that closed the partition again would show up as a
        // second event.
        EXPECT_EQ(events_.Of("flash-close").size(), 1u);
        // Starts from the complete blocks alone. If the failing block left something, that part is
        // taken from the expected copy with one block more. For a short write of block 1, `at` is
        // 65536 and bytes 65536 to 98303 are new while the rest of the block is old.
        Bytes want = Expected(image, before, c.mode, c.blocksWritten);
        if (c.left != Left::kNothing) {
            Bytes next = Expected(image, before, c.mode, c.blocksWritten + 1);
            size_t at = c.blocksWritten * kBlock;
            std::memcpy(want.data() + at, next.data() + at, c.left == Left::kHalf ? kBlock / 2 : kBlock);
            // The corrupt fault flips this one bit in the middle of the block on both writes, so
            // the flipped block is what stays on the partition.
            if (c.left == Left::kFlipped) want[at + kBlock / 2] ^= 0x10;
        }
        EXPECT_EQ(Read("dev/flh1"), want);
        // Never the previous buffer written again: no block written after the failing one.
        std::string next = "\"offset\":" + std::to_string((c.blocksWritten + 1) * kBlock) + ",";
        for (const std::string& w : events_.Of("flash-write"))
            EXPECT_EQ(w.find(next), std::string::npos) << w;
    }
}

TEST_F(CopyTest, ReadBackRewritesABlockOnceAndSkipsWhatIsAlreadyThere) {
    struct Case {
        const char* what;
        const char* fault;
        // The image has 3 blocks, so 3 is one write per block and 4 includes the second write of
        // the corrupted one. A short image read adds no write, because the block is filled up
        // before it goes to flash.
        size_t writes;  // flash-write events
    } cases[] = {
        {"a block corrupted once is written again", "fault flh1 corrupt-once block 1", 4},
        {"short image reads still give whole blocks", "fault image flh1 short-read block 1", 3},
        {"short image read of the first block", "fault image flh1 short-read block 0", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.Clear();
        sim::GetConfig().setupLines = {c.fault};
        Bytes image = Pattern(3 * kBlock - 7, 11);
        Bytes before = Pattern(5 * kBlock, 12);
        std::string console;
        ASSERT_EQ(Copy(image, before, IdentityFromFile, &console), kCopyDone) << console;
        CloseBoth();
        EXPECT_EQ(Read("dev/flh1"), Expected(image, before, IdentityFromFile, 3));
        EXPECT_EQ(events_.Of("flash-write").size(), c.writes);
        // The second write of a block prints no heartbeat of its own.
        EXPECT_EQ(Count(console, "HeartBeat 2!\n"), 3u);
    }
    // The same copy once more: every block already holds its bytes, none is written, the console is the
    // same.
    events_.Clear();
    sim::GetConfig().setupLines.clear();
    Bytes image = Pattern(2 * kBlock + 5, 13);
    Bytes before = Pattern(4 * kBlock, 14);
    std::string first, second;
    ASSERT_EQ(Copy(image, before, IdentityNone, &first), kCopyDone);
    CloseBoth();
    Bytes after = Read("dev/flh1");
    EXPECT_EQ(events_.Of("flash-write").size(), 3u);
    events_.Clear();
    // The partition now starts with the result of the first copy. A block is compared before it is
    // written, so equal blocks cost no write, while the progress lines are still printed.
    ASSERT_EQ(Copy(image, after, IdentityNone, &second), kCopyDone);
    CloseBoth();
    EXPECT_EQ(Read("dev/flh1"), after);
    EXPECT_TRUE(events_.Of("flash-write").empty());
    EXPECT_EQ(first, second);
}

// The record ends at byte 48, so a partition of 40 bytes holds just part of it. The old record has
// to be read before the first write, since writing block 0 would destroy it.
TEST_F(CopyTest, RecordThatCannotBeCarriedOverStopsBeforeWriting) {
    std::string console;
    Bytes before = Pattern(40, 3);  // too short to hold the record
    ASSERT_EQ(Copy(Pattern(kBlock, 4), before, IdentityFromFlash, &console), kCopyFailed);
    EXPECT_EQ(console, "Lecture marche pas!\n");  // nothing failed to write
    EXPECT_EQ(Read("dev/flh1"), before);
    EXPECT_TRUE(events_.Of("flash-write").empty());
    EXPECT_FALSE(IsOpen(image_));
    EXPECT_FALSE(IsOpen(device_));
}

}  // namespace
