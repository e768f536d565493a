// The command line every host tool shares (docs/tools.md): `--help` and `--version` answered on standard
// output with status 0, a bad argument told in one line on standard error with status 2, and the same
// exit status for the same kind of failure in every tool.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace toolcli {

// Exit statuses of every tool (updater-sim adds its own for the ways a run ends).
constexpr int kDone = 0;
// The work failed: an input file cannot be read or holds nothing usable, an output cannot be written, a
// check found a problem.
constexpr int kFailed = 1;
// The command line cannot be carried out: an unknown option, a bad value, an operand missing or too many,
// a folder to work in that is not there, an output that is the input, a scenario that cannot be read.
constexpr int kBadArguments = 2;
// What a tool's main returns to go on after the command line has been read.
constexpr int kGoOn = -1;

// The project's version, the same for every tool.
const char* Version();

// "TOOL VERSION" on standard output; returns kDone.
int PrintVersion(const char* tool);

// "TOOL: WHY (see --help)" as one line on standard error (line ends in `why` become "; "); returns
// kBadArguments.
int BadArgument(const char* tool, const std::string& why);

// A failure of the work as one line on standard error, "TOOL: WHY"; returns kFailed.
int Failed(const char* tool, const std::string& why);

// Answers `--help` (or `-h`) with `usage` and `--version` with the version when either stands among the
// arguments before a "--": the exit status then, kGoOn otherwise.
int AnswerHelpOrVersion(int argc, char** argv, const char* tool, const std::string& usage);

// A command line of exactly `operands` words and no option besides --help and --version (a generator's):
// kGoOn when it is one, the exit status of the answer or of the bad argument (`what` says what is
// expected) otherwise.
int ReadOperands(int argc, char** argv, const char* tool, const std::string& usage, int operands,
                 const char* what);

// Reads a CLI11 command line: `--help` and `--version` are answered (the help is `usage`, or CLI11's own
// text of `app` when `usage` is empty), a command line CLI11 refuses is a bad argument. kGoOn when the
// tool goes on, its exit status otherwise.
int ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool, const std::string& usage = "");

}  // namespace toolcli
