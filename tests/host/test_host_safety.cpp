// The simulated player can never restart the machine or unmount anything: its binary does not even
// import those calls. The board binary does, and links only what the player has: none of the libraries of
// the host tools (ALSA, libsndfile, libsoxr, nlohmann-json, CLI11).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> ImportedSymbols(const std::string& binary) {
    std::set<std::string> names;
    std::string cmd = "nm -D --undefined-only '" + binary + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s = line;
        size_t u = s.find(" U ");
        if (u == std::string::npos) continue;
        std::string name = s.substr(u + 3);
        name = name.substr(0, name.find_first_of("@\n"));
        names.insert(name);
    }
    pclose(p);
    return names;
}

TEST(HostSafety, SimulatorImportsNoRestartOrUnmount) {
    std::set<std::string> sim = ImportedSymbols(SIM_BINARY);
    ASSERT_FALSE(sim.empty()) << "no symbols read from " << SIM_BINARY;
    EXPECT_TRUE(sim.count("fork"));  // the reading works: the harness does import fork
    for (const char* forbidden : {"reboot", "umount", "umount2", "mount"}) {
        EXPECT_FALSE(sim.count(forbidden)) << SIM_BINARY << " imports " << forbidden;
    }
}

// Every line `nm -DC` prints for the binary (demangled dynamic symbols, defined or not).
std::string DynamicSymbolsText(const std::string& binary) {
    std::string text;
    std::string cmd = "nm -DC '" + binary + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
    return text;
}

TEST(HostSafety, BoardBinaryLinksNoHostToolLibrary) {
    std::set<std::string> sim = ImportedSymbols(SIM_BINARY);
    EXPECT_TRUE(sim.count("snd_pcm_open")) << "the reading works: the simulator plays through ALSA";
    std::set<std::string> board = ImportedSymbols(BOARD_BINARY);
    ASSERT_FALSE(board.empty());
    for (const std::string& name : board) {
        for (const char* prefix : {"snd_", "sf_", "soxr_"}) {
            EXPECT_NE(name.rfind(prefix, 0), 0u) << BOARD_BINARY << " imports " << name;
        }
    }
    std::string all = DynamicSymbolsText(BOARD_BINARY);
    ASSERT_FALSE(all.empty());
    for (const char* library : {"nlohmann::", "CLI::", "libasound", "libsndfile", "libsoxr"}) {
        EXPECT_EQ(all.find(library), std::string::npos) << BOARD_BINARY << " holds " << library;
    }
}

TEST(HostSafety, BoardBinaryHasTheRealCalls) {
    std::set<std::string> board = ImportedSymbols(BOARD_BINARY);
    EXPECT_TRUE(board.count("reboot"));
    EXPECT_TRUE(board.count("umount"));
}

}  // namespace

// The host tools' libraries (the report's and the disc checker's JSON, the command-line parser) stay out
// of the board's program: none of their code is in it.
TEST(HostSafety, BoardBinaryHoldsNoHostToolLibrary) {
    std::string cmd = std::string("nm -C '") + BOARD_BINARY + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096];
    int symbols = 0;
    while (fgets(line, sizeof line, p)) {
        ++symbols;
        std::string s = line;
        for (const char* library : {"nlohmann::", "CLI::", "runreport::", "disccheck::"}) {
            EXPECT_EQ(s.find(library), std::string::npos) << BOARD_BINARY << ": " << s;
        }
    }
    pclose(p);
    EXPECT_GT(symbols, 100);  // the reading works
}
