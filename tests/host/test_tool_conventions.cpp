// Every tool keeps the same conventions (docs/tools.md): --help and --version on standard output with
// status 0, one line on standard error and status 2 for a bad argument, and a row in the one table of
// the tools' exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tools/cli/tool_cli.h"

namespace {

struct Tool {
    const char* name;
    const char* binary;
};

const Tool kTools[] = {
    {"prompt-encode", PROMPT_ENCODE},
    {"mpeg-decode", MPEG_DECODE},
    {"disc-check", DISC_CHECK},
    {"disc-build", DISC_BUILD},
    {"run-report", RUN_REPORT},
    {"updater-sim", UPDATER_SIM},
    {"mpeg-tables", MPEG_TABLES},
    {"gen-layer3-tables", GEN_LAYER3_TABLES},
    {"gen-layer3-huffman", GEN_LAYER3_HUFFMAN},
};

size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

testshell::Outcome RunTool(const Tool& tool, const std::string& args) {
    return testshell::ShellSplit(testshell::Quote(tool.binary) + " " + args + " </dev/null",
                                 "/tmp/tool-conventions-" + std::string(tool.name) + ".err");
}

TEST(ToolConventions, HelpVersionAndBadArguments) {
    struct Case {
        const char* what;
        const char* args;
        int status;
        bool answer;  // on standard output, nothing on standard error; otherwise the reverse, one line
    } cases[] = {
        {"help", "--help", 0, true},
        {"short help", "-h", 0, true},
        {"version", "--version", 0, true},
        {"version among other words", "some-file --version", 0, true},
        {"unknown option", "--no-such-option", 2, false},
        {"unknown option among other words", "a b --no-such-option", 2, false},
        {"nothing", "", 2, false},
    };
    for (const Tool& tool : kTools) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool.name) + " " + c.args);
            testshell::Outcome r = RunTool(tool, c.args);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            if (c.answer) {
                EXPECT_EQ(r.err, "");
                EXPECT_FALSE(r.out.empty());
            } else {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(Lines(r.err), 1u) << r.err;
                EXPECT_EQ(r.err.rfind(std::string(tool.name) + ": ", 0), 0u) << r.err;
            }
        }
        // The version is the project's, the same for every tool; the help names the exit statuses.
        EXPECT_EQ(RunTool(tool, "--version").out, std::string(tool.name) + " " + toolcli::Version() + "\n");
        EXPECT_NE(RunTool(tool, "--help").out.find("Exit status"), std::string::npos) << tool.name;
    }
}

// docs/tools.md has one row for each tool and no row for a tool that is not there.
TEST(ToolConventions, TheTableOfToolsNamesEveryTool) {
    std::ifstream in(std::string(UPDATER_SOURCE_DIR) + "/docs/tools.md");
    ASSERT_TRUE(in);
    std::set<std::string> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        size_t end = line.find('`', 3);
        rows.insert(line.substr(3, end - 3));
    }
    std::set<std::string> tools = {"mpeg-bench"};  // a benchmark, built where its peers are installed
    for (const Tool& tool : kTools) tools.insert(tool.name);
    EXPECT_EQ(rows, tools);
}

}  // namespace
