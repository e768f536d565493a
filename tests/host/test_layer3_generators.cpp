// The Layer III table generators: their output is what is committed, and a faulty code list is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Yields an empty string for a file that can't be opened as well as for an empty one, so callers
// check for emptiness before they compare.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Files of the running test (ctest runs the tests side by side).
std::string OutPath(const std::string& name) {
    // The test info is null outside a running test, so this may be called only from a test's body.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(test->test_suite_name()) + "_" + test->name();
    // Parameterized names contain slashes: "CodeList/Layer3HuffmanGeneratorFaults" and
    // "AreRefused/0" must become part of one file name, not directories. The index at the end
    // keeps the cases apart.
    for (char& c : tag) {
        if (c == '/') c = '_';
    }
    return std::string(UPDATER_BINARY_DIR) + "/layer3_generator_" + tag + "_" + name;
}

// Gives the tool's exit code, or -1 if it was ended by a signal. Each run overwrites the test's
// stderr.txt, so read the diagnostics before the next run.
int RunTool(const std::string& command) {
    int status = std::system((command + " 2>" + OutPath("stderr.txt")).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kCodes = std::string(UPDATER_SHARED_DIR) + "/data/layer3-huffman-codes.txt";

TEST(Layer3Generators, RegeneratedTablesEqualTheCommittedOnes) {
    ASSERT_EQ(RunTool(std::string(GEN_LAYER3_TABLES) + " " + OutPath("tables.cpp")), 0);
    std::string generated = ReadFile(OutPath("tables.cpp"));
    // Without this, a missing output and a missing committed file would both read as empty and
    // compare equal.
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, ReadFile(std::string(UPDATER_SOURCE_DIR) + "/mpeg/layer3_tables.cpp"))
        << "mpeg/layer3_tables.cpp differs from its generator: cmake --build --preset default -t "
           "regenerate-layer3-tables";

    ASSERT_EQ(RunTool(std::string(GEN_LAYER3_HUFFMAN) + " " + kCodes + " " + OutPath("trees.cpp")), 0);
    generated = ReadFile(OutPath("trees.cpp"));
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, ReadFile(std::string(UPDATER_SOURCE_DIR) + "/mpeg/layer3_huffman_trees.cpp"))
        << "mpeg/layer3_huffman_trees.cpp differs from its generator";
}

// One line of the code list changed: the generator names the fault, exits with 1 and writes nothing.
struct FaultyCodes {
    const char* what;
    // The newlines at both ends make it match a whole line: a bare "1 0 2 01" could also be found
    // inside "11 0 2 011".
    const char* line;         // a line of the real list
    const char* replacement;  // what it becomes
    const char* message;      // part of the expected diagnostic
};

class Layer3HuffmanGeneratorFaults : public testing::TestWithParam<FaultyCodes> {};

// Only the first match is changed. With 01 turned into 00, for example, that code begins both 000
// and 001.
TEST_P(Layer3HuffmanGeneratorFaults, AreRefused) {
    const FaultyCodes& c = GetParam();
    std::string codes = ReadFile(kCodes);
    size_t at = codes.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    codes.replace(at, std::string(c.line).size(), c.replacement);
    WriteFile(OutPath("faulty.txt"), codes);
    // A file left by an earlier run would fail the last check, which takes any file that opens as
    // output.
    std::remove(OutPath("faulty.cpp").c_str());
    // Exactly 1 is expected, so a crash (-1) or a tool the shell can't find (127) doesn't pass as
    // a refusal.
    EXPECT_EQ(
        RunTool(std::string(GEN_LAYER3_HUFFMAN) + " " + OutPath("faulty.txt") + " " + OutPath("faulty.cpp")),
        1)
        << c.what;
    EXPECT_NE(ReadFile(OutPath("stderr.txt")).find(c.message), std::string::npos)
        << c.what << ": " << ReadFile(OutPath("stderr.txt"));
    EXPECT_FALSE(std::ifstream(OutPath("faulty.cpp")).good()) << c.what;
}

// Lines of table 1: 0 0 1 1 / 0 1 3 001 / 1 0 2 01 / 1 1 3 000.
INSTANTIATE_TEST_SUITE_P(
    CodeList, Layer3HuffmanGeneratorFaults,
    testing::Values(
        FaultyCodes{"a code that is a prefix of another", "\n1 0 2 01\n", "\n1 0 2 00\n", "prefix"},
        FaultyCodes{"a code left out", "\n1 1 3 000\n", "\n", "not every value"},
        FaultyCodes{"a path without a leaf", "\n1 1 3 000\n", "\n1 1 4 0001\n", "incomplete"},
        FaultyCodes{"a length that does not match", "\n0 0 1 1\n", "\n0 0 2 1\n", "length"},
        FaultyCodes{"a value outside the table", "\n1 1 3 000\n", "\n2 1 3 000\n", "out of range"}));

}  // namespace
