// Test support: runs updater-sim on a temporary device root and reads back what it left behind.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/transcript.h"

namespace simtest {

// One transcript line, as the transcript reader reads it.
struct Event : sim::TranscriptEvent {
    // A field as a whole number (a number, or text that starts with one); -1 when absent.
    long Number(const char* field) const;
};

struct Result {
    int status = -1;            // updater-sim's exit status
    std::string console;        // console.log
    std::string stderrText;     // what updater-sim itself printed on its error stream
    std::string summary;        // what it printed on its standard output (the summary at the end)
    std::vector<Event> events;  // transcript.jsonl
    std::string outDir;

    const Event* Final() const;  // the last event
    std::vector<const Event*> OfKind(const char* kind) const;
    // Names (without folder and extension) of the prompt files opened, in order.
    std::vector<std::string> Prompts() const;
    // The console lines, in order.
    std::vector<std::string> ConsoleLines() const;
    // Index of the first console line containing text at or after `from`, or -1.
    int FindConsole(const std::string& text, int from = 0) const;
};

// A temporary device root, removed with the object.
class Root {
   public:
    Root();
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& Path() const { return path_; }
    // Writes a file (folders made as needed), path relative to the root.
    void Write(const std::string& relative, const std::string& content) const;
    void MakeDir(const std::string& relative) const;
    // A harmless stand-in for the player application "/lpn/lpn1" (it exits at once), so that a hand-over
    // really replaces the program; without one the exec fails and the run goes on.
    void WritePlayerStandIn() const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

   private:
    std::string path_;
};

struct Options {
    std::string model = "OQ";
    std::string scenario;  // scenario text ("" = none)
    double speed = 20;
    std::vector<std::string> extra;  // further updater-sim arguments
};

// Runs updater-sim; its output folder is made inside the root's parent folder and removed with the root.
Result Run(const Root& root, const Options& options);

// Path of the updater-sim binary of this build.
std::string SimBinary();

// updater-sim started in the background with its console echoed on a pipe (killed with the object if it
// is still running).
class Background {
   public:
    explicit Background(const std::vector<std::string>& args);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t Pid() const { return pid_; }
    // Reads the echoed lines until one contains `text`; false when the output ends first.
    bool WaitForLine(const std::string& text);
    // Waits for its end; its exit status, or -1.
    int Wait();

   private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace simtest
