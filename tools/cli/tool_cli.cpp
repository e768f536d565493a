/*
 * Answers the standard options of a command line and turns errors into one line on standard error
 * plus an exit status. ReadOperands and ParseCommandLine both call AnswerHelpOrVersion first and
 * read the arguments themselves only when it returns kGoOn, so a request for help is answered even
 * if the rest of the line is wrong. A caller must stop with the returned status unless it is
 * kGoOn.
 */
#include "tools/cli/tool_cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

namespace toolcli {
namespace {

// One line: every line end inside becomes "; ", trailing ones are dropped.
std::string OneLine(const std::string& text) {
    // Carriage returns are dropped, so "a\r\nb\n" becomes "a; b; " and then, with its tail
    // trimmed, "a; b".
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        line += c == '\n' ? std::string("; ") : std::string(1, c);
    }
    while (line.size() >= 2 && line.compare(line.size() - 2, 2, "; ") == 0) line.resize(line.size() - 2);
    return line;
}

}  // namespace

const char* Version() {
    return UPDATER_VERSION;
}

int PrintVersion(const char* tool) {
    std::printf("%s %s\n", tool, Version());
    return kDone;
}

int BadArgument(const char* tool, const std::string& why) {
    std::fprintf(stderr, "%s: %s (see --help)\n", tool, OneLine(why).c_str());
    return kBadArguments;
}

int Failed(const char* tool, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", tool, OneLine(why).c_str());
    return kFailed;
}

int AnswerHelpOrVersion(int argc, char** argv, const char* tool, const std::string& usage) {
    // Starts at 1 to pass over the program name. The first match wins, so "--version --help"
    // prints the version.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage.c_str(), stdout);
            if (!usage.empty() && usage.back() != '\n') std::fputc('\n', stdout);
            return kDone;
        }
        if (std::strcmp(argv[i], "--version") == 0) return PrintVersion(tool);
    }
    return kGoOn;
}

int ReadOperands(int argc, char** argv, const char* tool, const std::string& usage, int operands,
                 const char* what) {
    int answered = AnswerHelpOrVersion(argc, argv, tool, usage);
    if (answered != kGoOn) return answered;
    // argc also counts the program name, hence the one more.
    if (argc != operands + 1) return BadArgument(tool, what);
    for (int i = 1; i < argc; ++i) {
        // Any word that begins with a dash is refused, a lone "-" or "--" included, so an operand
        // cannot start with one.
        if (argv[i][0] == '-') return BadArgument(tool, std::string("unknown option ") + argv[i]);
    }
    return kGoOn;
}

int ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool, const std::string& usage) {
    int answered = AnswerHelpOrVersion(argc, argv, tool, usage.empty() ? app.help() : usage);
    if (answered != kGoOn) return answered;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return BadArgument(tool, e.what());
    }
    return kGoOn;
}

}  // namespace toolcli
