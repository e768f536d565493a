// Version files: reading, comparing.
#include <sys/stat.h>

#include <climits>

#include "tests/unit/update_fixture.h"
#include "update/update.h"

namespace {
using updatetest::SimRoot;

// One row of the parser table: the text given to ParseVersion and the triple it must yield.
struct ParseCase {
    const char* text;
    VersionTriple want;
};

// Each row is compared component by component and the text is printed on a mismatch. The rows fix
// the parser's rules: leading zeros stay decimal, blanks and a sign may precede a number, letters
// after the digits are passed over up to the next dot, and a component without digits is 0.
TEST(ParseVersion, ReadsComponentsLikeTheDecimalConversion) {
    const ParseCase cases[] = {
        {"2.10.3\n", {2, 10, 3}},
        {"1.12.0", {1, 12, 0}},
        {"01.02.03", {1, 2, 3}},
        {"1.x.3", {1, 0, 3}},
        {" 4. -5.+6", {4, -5, 6}},
        {"7b.8c.9d", {7, 8, 9}},
        {"1.2", {1, 2, 0}},  // a component the text does not reach is 0
        {"3", {3, 0, 0}},
        {"", {0, 0, 0}},
        {"...", {0, 0, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"99999999999.1.1", {INT32_MAX, 1, 1}},  // held within the range
        {"-99999999999.1.1", {INT32_MIN, 1, 1}},
    };
    for (const ParseCase& c : cases) {
        VersionTriple v = ParseVersion(c.text);
        EXPECT_EQ(v.a, c.want.a) << c.text;
        EXPECT_EQ(v.b, c.want.b) << c.text;
        EXPECT_EQ(v.c, c.want.c) << c.text;
    }
}

struct CompareCase {
    VersionTriple a, b;
    int want;
};

TEST(CompareVersions, DifferenceOfTheFirstDifferingPair) {
    const CompareCase cases[] = {
        {{1, 2, 3}, {1, 10, 0}, -8},
        {{1, 10, 0}, {1, 2, 3}, 8},
        {{2, 0, 0}, {1, 99, 99}, 1},
        {{1, 1, 5}, {1, 1, 2}, 3},
        {{1, 12, 0}, {1, 12, 0}, 0},
        {{INT32_MAX, 0, 0}, {-1, 0, 0}, INT_MAX},
        {{INT32_MIN, 0, 0}, {1, 0, 0}, INT_MIN},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.want)
            << c.a.a << "." << c.a.b << "." << c.a.c << " vs " << c.b.a << "." << c.b.b << "." << c.b.c;
    }
}

class ReadVersionTest : public SimRoot {};

TEST_F(ReadVersionTest, FileOnTheDevice) {
    WriteText("lpn/version.dat", "2.10.3\n");
    // Starting from 9.9.9 makes a component that ReadVersion left untouched show up below.
    VersionTriple v{9, 9, 9};
    std::string out = Console([&] { EXPECT_EQ(ReadVersion("/lpn/version.dat", &v), kVersionRead); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(v.a, 2);
    EXPECT_EQ(v.b, 10);
    EXPECT_EQ(v.c, 3);
}

TEST_F(ReadVersionTest, OnlyTheFirst19BytesCount) {
    // The 19 bytes end inside the third component: "1.2.345678901234567".
    WriteText("v.dat", "1.2.345678901234567890");
    VersionTriple v;
    ASSERT_EQ(ReadVersion("/v.dat", &v), kVersionRead);
    EXPECT_EQ(v.c, INT32_MAX);  // 345678901234567 does not fit
    // Seventeen zeros and the 1 make 18 digits, so the dot is byte 19.
    WriteText("v.dat", "000000000000000001.5.6");
    ASSERT_EQ(ReadVersion("/v.dat", &v), kVersionRead);
    EXPECT_EQ(v.a, 1);
    EXPECT_EQ(v.b, 0);  // the 19 bytes end right after the first ".": "5.6" is not read
    EXPECT_EQ(v.c, 0);
}

// Both cases give kVersionNotRead and clear the old 1.1.1, but only the missing file prints the
// message; an empty file stays silent.
TEST_F(ReadVersionTest, MissingAndEmptyFiles) {
    VersionTriple v{1, 1, 1};
    std::string out = Console([&] { EXPECT_EQ(ReadVersion("/lpn/version.dat", &v), kVersionNotRead); });
    EXPECT_EQ(out, "Pas de version!\n");
    EXPECT_EQ(v.a + v.b + v.c, 0);

    WriteText("lpn/version.dat", "");
    v = {1, 1, 1};
    out = Console([&] { EXPECT_EQ(ReadVersion("/lpn/version.dat", &v), kVersionNotRead); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(v.a + v.b + v.c, 0);
}

// A FIFO or a folder named like the file is no version file: never read (a FIFO would block the run).
TEST_F(ReadVersionTest, FifoOrFolderIsNoFile) {
    // mkfifo makes no parent folders, so "lpn" has to exist first. The second path is itself made
    // as a folder.
    MakeDir("lpn");
    ASSERT_EQ(mkfifo(Path("lpn/version.dat").c_str(), 0600), 0);
    MakeDir("disc/version.dat");
    for (const char* path : {"/lpn/version.dat", "/disc/version.dat"}) {
        VersionTriple v{1, 1, 1};
        std::string out = Console([&] { EXPECT_EQ(ReadVersion(path, &v), kVersionNotRead); });
        EXPECT_EQ(out, "Pas de version!\n") << path;
        EXPECT_EQ(v.a + v.b + v.c, 0) << path;
    }
}

// Byte 1 is zero, so the text is a single character long, yet the file still counts as read.
TEST_F(ReadVersionTest, BinaryContentIsReadSafely) {
    updatetest::Bytes junk = updatetest::Pattern(64, 3);
    junk[1] = 0;  // text ends early
    Write("v.dat", junk);
    VersionTriple v;
    EXPECT_EQ(ReadVersion("/v.dat", &v), kVersionRead);
}

}  // namespace
