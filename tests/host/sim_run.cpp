/*
 * Makes a throwaway device root under /tmp, runs updater-sim on it as a separate process and turns
 * what that leaves behind into data a test can query. Root creates a temporary folder with the
 * device root one level below; Run puts scenario, captured streams and output beside that root, so
 * they are no part of the device and go when the Root does. The texts and events in a Result are
 * copies and outlive the Root, but the folder outDir names does not. Background starts a program
 * without waiting for it, and the test follows its standard output line by line.
 */
#include "tests/host/sim_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/disc_folder.h"
#include "tests/support/shell.h"

namespace simtest {
namespace {

// A file that cannot be opened reads as an empty string, so a run that leaves no log gives an
// empty text and not an exception.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes each prefix in turn: "/tmp/a/b" gives "/tmp", "/tmp/a" and "/tmp/a/b". Starting at 1
// passes over the leading slash, and the failure for folders already there is ignored.
void MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

using testshell::Quote;

}  // namespace

// Text that does not start with a number gives 0, not -1.
long Event::Number(const char* field) const {
    std::string v = Text(field);
    return v.empty() ? -1 : std::strtol(v.c_str(), nullptr, 10);
}

const Event* Result::Final() const {
    return events.empty() ? nullptr : &events.back();
}

// The pointers lead into events and hold only while this Result lives and its events are not
// changed.
std::vector<const Event*> Result::OfKind(const char* kind) const {
    std::vector<const Event*> out;
    for (const Event& e : events) {
        if (e.kind == kind) out.push_back(&e);
    }
    return out;
}

std::vector<std::string> Result::Prompts() const {
    std::vector<std::string> names;
    for (const Event* e : OfKind("prompt")) {
        std::string path = e->Text("path");
        size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // "en-gb/upd017.m" becomes "upd017"; a name without a dot is kept whole.
        names.push_back(name.substr(0, name.find_last_of('.')));
    }
    return names;
}

std::vector<std::string> Result::ConsoleLines() const {
    std::vector<std::string> lines;
    for (const Event* e : OfKind("console")) lines.push_back(e->Text("text"));
    return lines;
}

// The index counts console lines, not events, so a test can search on from the last hit plus one.
int Result::FindConsole(const std::string& text, int from) const {
    std::vector<std::string> lines = ConsoleLines();
    for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

Root::Root() {
    // mkdtemp writes the name it chose into this array, so it cannot be a string constant.
    char templ[] = "/tmp/updater-test-XXXXXX";
    char* dir = mkdtemp(templ);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(dir) + "/root";
    MakeDirs(path_ + testdisc::OnPlayer());
    MakeDirs(path_ + "/dev");
    MakeDirs(path_ + "/lpn");
}

Root::~Root() {
    std::string parent = path_.substr(0, path_.find_last_of('/'));
    std::string cmd = "rm -rf " + Quote(parent);
    // A destructor must not throw, so a failed removal is only printed.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", parent.c_str());
}

void Root::Write(const std::string& relative, const std::string& content) const {
    std::string full = path_ + "/" + relative;
    MakeDirs(full.substr(0, full.find_last_of('/')));
    std::ofstream out(full, std::ios::binary);
    out << content;
}

void Root::WritePlayerStandIn() const {
    Write("lpn/lpn1", "#!/bin/sh\nexit 0\n");
    // A stream creates files without the execute bit, and the exec of the player needs it.
    chmod((path_ + "/lpn/lpn1").c_str(), 0755);
}

void Root::MakeDir(const std::string& relative) const {
    MakeDirs(path_ + "/" + relative);
}

std::string Root::Read(const std::string& relative) const {
    return Slurp(path_ + "/" + relative);
}

bool Root::Exists(const std::string& relative) const {
    struct stat st;
    return stat((path_ + "/" + relative).c_str(), &st) == 0;
}

std::string SimBinary() {
    return UPDATER_SIM_BINARY;
}

Result Run(const Root& root, const Options& options) {
    Result r;
    std::string parent = root.Path().substr(0, root.Path().find_last_of('/'));
    // Counted over all roots, so each run has names of its own: the first has out1, scenario1.txt,
    // stderr1 and stdout1.
    static int runs = 0;
    r.outDir = parent + "/out" + std::to_string(++runs);
    std::string cmd = Quote(SimBinary()) + " --root " + Quote(root.Path()) + " --model " +
                      Quote(options.model) + " --out " + Quote(r.outDir) + " --speed " +
                      std::to_string(options.speed);
    if (!options.scenario.empty()) {
        std::string scenario = parent + "/scenario" + std::to_string(runs) + ".txt";
        // The unnamed stream closes at the end of this statement, so the scenario is on disk
        // before the command starts.
        std::ofstream(scenario) << options.scenario;
        cmd += " --scenario " + Quote(scenario);
    }
    for (const std::string& a : options.extra) cmd += " " + Quote(a);
    std::string errPath = parent + "/stderr" + std::to_string(runs);
    std::string outPath = parent + "/stdout" + std::to_string(runs);
    cmd += " >" + Quote(outPath) + " 2>" + Quote(errPath) + " </dev/null";
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.stderrText = Slurp(errPath);
    r.summary = Slurp(outPath);
    r.console = Slurp(r.outDir + "/console.log");
    for (sim::TranscriptEvent& e : sim::ReadEvents(Slurp(r.outDir + "/transcript.jsonl")))
        r.events.push_back(Event{std::move(e)});
    return r;
}

// args[0] has to be the program's path, as execv does not search PATH. If the pipe fails, pid_ and
// out_ keep their defaults and WaitForLine returns false.
Background::Background(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        std::vector<std::string> words = args;
        // argv points into words, which must not change before execv.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Otherwise the parent's own write end would keep fgets from seeing the end of the output.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
}

Background::~Background() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
    if (out_) fclose(out_);
}

// Lines read are used up: a later call goes on after the line found. It blocks without a deadline
// while the program is silent.
bool Background::WaitForLine(const std::string& text) {
    char line[1024];
    while (out_ && fgets(line, sizeof line, out_)) {
        if (std::string(line).find(text) != std::string::npos) return true;
    }
    return false;
}

int Background::Wait() {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // The system may give the number to another process now; -1 keeps the destructor from killing
    // that one.
    pid_ = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace simtest
