// The simulated player can never restart the machine or unmount anything: its binary does not even
// import those calls. The board binary does.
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

TEST(HostSafety, BoardBinaryHasTheRealCalls) {
    std::set<std::string> board = ImportedSymbols(BOARD_BINARY);
    EXPECT_TRUE(board.count("reboot"));
    EXPECT_TRUE(board.count("umount"));
}

}  // namespace
