// The identity record: the serial file, the record on the loader partition, and writing it alone.
#include <sys/stat.h>
#include <cstring>

#include "tests/support/disc_folder.h"
#include "tests/unit/update_fixture.h"
#include "update/update.h"

namespace {
using updatetest::Bytes;
using updatetest::Pattern;
using updatetest::SimRoot;

struct SerialCase {
    const char* text;
    int32_t first, second, third;
};

// The fields sit at fixed character positions: 0 to 1, 3 to 6 and 8 to 12, with characters 2 and 7
// skipped whatever they are. So "1234567890123" gives 12, then 4567 after the skipped 3, then
// 90123 after the skipped 8. A sign is read as part of its field: "-002" becomes -2.
TEST(ParseSerial, FieldsAtTheirCharacters) {
    const SerialCase cases[] = {
        {"12-3456-78901", 12, 3456, 78901},
        {"12 3456 789\n", 12, 3456, 789},
        {"07/0042/00305", 7, 42, 305},
        {"1234567890123", 12, 4567, 90123},  // separators may be any character
        {"12-34", 12, 34, 0},                // only what was read counts
        {"1", 1, 0, 0},
        {"", 0, 0, 0},
        {"ab-cdef-ghijk", 0, 0, 0},
        {"-1--002-+0009", -1, -2, 9},
    };
    for (const SerialCase& c : cases) {
        IdentityRecord r;
        // Filled with a nonzero pattern first, so that a number or a rest byte that ParseSerial
        // leaves unset shows up instead of passing as zero.
        std::memset(&r, 0x5A, sizeof r);
        ParseSerial(c.text, &r);
        EXPECT_EQ(r.first, c.first) << c.text;
        EXPECT_EQ(r.second, c.second) << c.text;
        EXPECT_EQ(r.third, c.third) << c.text;
        for (uint8_t b : r.rest) EXPECT_EQ(b, 0) << c.text;
    }
}

// Stricter than ParseSerial, which makes numbers out of whatever it finds. "1" parses as 1, 0, 0
// and "-1--002-+0009" as -1, -2, 9, yet both are refused here. The first two numbers must be
// there; the third may be missing, and a line end may follow.
TEST(SerialTextValid, OnlyTextsThatHoldTheNumbers) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"12-3456-78901", true},
        {"12 3456 789\n", true},
        {"07/0042/00305", true},
        {"1234567890123", true},
        {"12-34", true},
        {"12-3456\r\n", true},
        {"12-3456-", true},
        {"", false},   // an empty marker file
        {"1", false},  // no second number
        {"12-", false},
        {"12-\n", false},
        {"ab-cdef-ghijk", false},  // no digits
        {"-1--002-+0009", false},  // a sign cannot be typed on the keypad
        {" 7-0042-00305", false},
        {"1x-0042-00305", false},
        {"12-3x56-78901", false},
        {"12-3456-7890x", false},
        {"12-34 6-78901", false},
        {"\xff\xfe-\x01\x02", false},  // binary
    };
    for (const Case& c : cases) EXPECT_EQ(SerialTextValid(c.text), c.valid) << c.text;
}

TEST(IdentityRecordBytes, LittleEndianAtTheirOffsets) {
    // The values show byte order and sign: -2 is stored as FE FF FF FF, and 305070 is 0x0004A7AE,
    // stored as AE A7 04 00. The 20 rest bytes follow at offset 12, which makes a record of 32
    // bytes.
    IdentityRecord r{0x01020304, -2, 305070, {}};
    for (int i = 0; i < 20; ++i) r.rest[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t bytes[kIdentitySize];
    EncodeIdentity(r, bytes);
    const uint8_t head[12] = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xAE, 0xA7, 0x04, 0x00};
    EXPECT_EQ(std::memcmp(bytes, head, 12), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bytes[12 + i], 0xA0 + i);
    IdentityRecord back = DecodeIdentity(bytes);
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

// ReadIdentity fills the global g_identity and WriteIdentity stamps it, so it is zeroed before
// each test to keep one test's record out of the next.
class IdentityTest : public SimRoot {
   protected:
    void SetUp() override {
        SimRoot::SetUp();
        std::memset(&g_identity, 0, sizeof g_identity);
    }
};

// All three sources exist at first, and serial.dat wins over serialonly.dat and over the record on
// flash. Once serial.dat is removed, serialonly.dat is next, still with the result
// IdentityFromFile.
TEST_F(IdentityTest, SerialFileFirstThenSerialOnlyFile) {
    WriteText(testdisc::InRoot("serialonly.dat"), "11-2222-33333");
    WriteText(testdisc::InRoot("serial.dat"), "44-5555-66666");
    Write("dev/flh0", Pattern(65536, 1));
    std::string out = Console([] { EXPECT_EQ(ReadIdentity(), IdentityFromFile); });
    EXPECT_EQ(out, "Serial.dat present\n");
    EXPECT_EQ(g_identity.first, 44);
    EXPECT_EQ(g_identity.second, 5555);
    EXPECT_EQ(g_identity.third, 66666);

    std::filesystem::remove(Path(testdisc::InRoot("serial.dat")));
    EXPECT_EQ(ReadIdentity(), IdentityFromFile);
    EXPECT_EQ(g_identity.first, 11);
    EXPECT_EQ(g_identity.third, 33333);
}

TEST_F(IdentityTest, SerialFileThatDoesNotHoldTheNumbersCountsAsNone) {
    Bytes loader = Pattern(65536, 6);
    Write("dev/flh0", loader);
    // The third text is passed with its length, because a string built from the literal alone
    // would end at the NUL after "12".
    for (const std::string& text :
         {std::string(), std::string("serial"), std::string("12\0-3456-78901", 13)}) {
        WriteText(testdisc::InRoot("serial.dat"), text);
        // A good serialonly.dat is present in each round and is still not used: a serial.dat that
        // exists but is invalid leads straight to the record on flash.
        WriteText(testdisc::InRoot("serialonly.dat"), "11-2222-33333");
        std::string out = Console([] { EXPECT_EQ(ReadIdentity(), IdentityFromFlash); });
        EXPECT_EQ(out, "Serial.dat invalide\nNo Serial.Dat\n");
        uint8_t bytes[kIdentitySize];
        EncodeIdentity(g_identity, bytes);
        EXPECT_EQ(std::memcmp(bytes, loader.data() + 16, kIdentitySize), 0);
    }
    // A FIFO of that name is not waited on.
    std::filesystem::remove(Path(testdisc::InRoot("serial.dat")));
    // A plain blocking open for reading would hang here until somebody opened the other end for
    // writing, and nobody does.
    ASSERT_EQ(mkfifo(Path(testdisc::InRoot("serial.dat")).c_str(), 0644), 0);
    std::string out = Console([] { EXPECT_EQ(ReadIdentity(), IdentityFromFlash); });
    EXPECT_EQ(out, "Serial.dat invalide\nNo Serial.Dat\n");
}

TEST_F(IdentityTest, RecordFromTheLoaderPartition) {
    Bytes loader = Pattern(3 * 65536, 2);
    Write("dev/flh0", loader);
    std::string out = Console([] { EXPECT_EQ(ReadIdentity(), IdentityFromFlash); });
    EXPECT_EQ(out, "No Serial.Dat\n");
    uint8_t bytes[kIdentitySize];
    // Encoding the decoded record again must give back the partition's bytes 16 to 47, which
    // checks the offset and all 32 bytes at once.
    EncodeIdentity(g_identity, bytes);
    EXPECT_EQ(std::memcmp(bytes, loader.data() + 16, kIdentitySize), 0);
    EXPECT_EQ(events_.Of("flash-close").size(), 1u);
}

// One way in which the loader partition gives no record: a fault line for the simulated flash, or
// a partition file that is missing or too small.
struct UnreadableLoader {
    const char* fault;
    long size;  // -1: no partition file
};

TEST_F(IdentityTest, LoaderNotReadable) {
    // Missing, failing to open, or too short to hold the whole record: no identity at all, so that a
    // record read in part is never stamped back.
    const UnreadableLoader cases[] = {
        {"fault flh0 missing", 65536}, {"fault flh0 open-error", 65536}, {"", -1}, {"", 40}, {"", 16}};
    for (const UnreadableLoader& c : cases) {
        // Each round starts without a partition file, otherwise the case with size -1 would find
        // the one left by the round before. The record ends at byte 48, so a size of 40 holds 24
        // of its 32 bytes and a size of 16 holds none.
        std::filesystem::remove(Path("dev/flh0"));
        if (c.size >= 0) Write("dev/flh0", Pattern(static_cast<size_t>(c.size), 2));
        sim::GetConfig().setupLines = {c.fault};
        std::string out = Console([] { EXPECT_EQ(ReadIdentity(), IdentityNone); });
        EXPECT_EQ(out, "Erreur acces flash\n") << c.fault << " " << c.size;
    }
}

// The record is changed by rewriting the block around it: one write of 65536 bytes at offset 0, in
// which bytes 16 to 47 alone differ from before. The second block is not written.
TEST_F(IdentityTest, WriteIdentityStampsOnlyTheRecord) {
    Bytes loader = Pattern(2 * 65536, 4);
    Write("dev/flh0", loader);
    g_identity = IdentityRecord{12, 3456, 305070, {}};
    std::string out;
    out = Console([] { EXPECT_EQ(WriteIdentity(), kIdentityWritten); });
    EXPECT_EQ(out, "");
    Bytes want = loader;
    uint8_t record[kIdentitySize];
    EncodeIdentity(g_identity, record);
    std::memcpy(want.data() + 16, record, kIdentitySize);
    EXPECT_EQ(Read("dev/flh0"), want);
    auto writes = events_.Of("flash-write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("\"device\":\"/dev/flh0\",\"offset\":0,\"length\":65536"), std::string::npos);
    EXPECT_EQ(events_.Of("flash-close").size(), 1u);
}

// A fault or partition size together with the exact console text it must lead to. A partition of
// 1000 bytes has room for the record but not for a whole block, so it already fails at reading.
struct WriteFailure {
    const char* fault;
    size_t partitionSize;
    const char* console;
};

TEST_F(IdentityTest, WriteIdentityFailures) {
    const WriteFailure cases[] = {
        {"fault flh0 missing", 65536, "Erreur ouverture de flash\n"},
        {"fault flh0 open-error", 65536, "Erreur ouverture de flash\n"},
        {"", 1000, "Lecture marche pas!\n"},
        {"fault flh0 write-error block 0", 65536, "Ecriture marche pas!\n"},
        {"fault flh0 zero-write block 0", 65536, "Ecriture marche pas!\n"},
        {"fault flh0 short-write block 0", 65536, "Ecriture marche pas!\n"},
        {"fault flh0 corrupt block 0", 65536, "Ecriture marche pas!\n"},
        {"fault flh0 read-error block 0", 65536, "Lecture marche pas!\n"},
    };
    g_identity = IdentityRecord{1, 2, 3, {}};
    for (const WriteFailure& c : cases) {
        Bytes before = Pattern(c.partitionSize, 5);
        Write("dev/flh0", before);
        sim::GetConfig().setupLines = {c.fault};
        // The corrupt fault reports its write as complete, so this result depends on the block
        // being read back and compared.
        std::string out = Console([] { EXPECT_EQ(WriteIdentity(), kIdentityNotWritten); });
        EXPECT_EQ(out, c.console) << c.fault;
        Bytes after = Read("dev/flh0");
        // The record on flash is the old one or the new one, never a mix.
        Bytes oldRecord(before.begin() + std::min<size_t>(16, before.size()),
                        before.begin() + std::min<size_t>(48, before.size()));
        // The ends are clamped to the file size, so that a partition shorter than 48 bytes would
        // give a shorter range and not iterators past the end.
        Bytes nowRecord(after.begin() + std::min<size_t>(16, after.size()),
                        after.begin() + std::min<size_t>(48, after.size()));
        uint8_t fresh[kIdentitySize];
        EncodeIdentity(g_identity, fresh);
        // Both outcomes occur: a write error leaves the old record, while a short write stores the
        // first half of the block, and the record lies in that half.
        EXPECT_TRUE(nowRecord == oldRecord || nowRecord == Bytes(fresh, fresh + kIdentitySize)) << c.fault;
        EXPECT_EQ(after.size(), before.size()) << c.fault;
    }
}

}  // namespace
