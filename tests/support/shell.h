// Runs a command line of a test through /bin/sh and keeps what it printed and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace testshell {

struct Outcome {
    int status = -1;  // the exit status; -1 when the command did not exit on its own
    std::string out;  // standard output (with the error stream when merged)
    std::string err;  // the error stream, when kept apart
};

// Standard output only; the error stream goes where the test's own goes.
inline Outcome Shell(const std::string& command) {
    Outcome r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Both streams together, in the order written.
inline Outcome ShellMerged(const std::string& command) {
    return Shell(command + " 2>&1");
}

// The error stream apart, through `errFile` (removed afterwards).
inline Outcome ShellSplit(const std::string& command, const std::string& errFile) {
    Outcome r = Shell(command + " 2>'" + errFile + "'");
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(errFile.c_str());
    return r;
}

// A word for the shell, whatever it holds.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace testshell
