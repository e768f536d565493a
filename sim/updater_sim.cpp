// updater-sim: the updater on a simulated player, for rehearsing an update disc on a PC.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/disc_layout.h"
#include "sim/harness.h"
#include "sim/live_sound.h"
#include "sim/live_view.h"
#include "sim/scenario.h"
#include "sim/transcript.h"
#include "tools/cli/tool_cli.h"
#include "tools/run-report/run_report.h"

namespace {

// Ends at the heading for the keys because ReadCommandLine appends sim::KeyMapText() before
// handing the text to the parser.
const char kUsage[] =
    "usage: updater-sim --root DIR --model CODE [--scenario FILE] [--out DIR] [--speed N] [--as-init]\n"
    "                   [--pid-namespace] [--limit SECONDS] [--echo] [--interactive]\n"
    "                   [--sound-device NAME] [--report FILE.html] [-- WORD...]\n"
    "\n"
    "Runs the updater on a simulated player. The whole guide, with the scenario format and every\n"
    "transcript event: docs/simulator.md.\n"
    "  --root DIR        the device's file system: the disc under cdrom/" DISC_UPDATE_FOLDER_NAME
    "/, the partitions as\n"
    "                    files under dev/, lpn/version.dat, language.dat (a root without cdrom/ or dev/\n"
    "                    is refused)\n"
    "  --model CODE      the name the program is started under (the model code)\n"
    "  --scenario FILE   keys, co-processor behaviour, faults and signals (see the scenario format)\n"
    "  --out DIR         receives console.log, transcript.jsonl and spoken.wav (default: a fresh folder\n"
    "                    updater-sim-DATE-TIME here, its name printed)\n"
    "  --speed N         the simulation clock runs N times faster than real time (default 1)\n"
    "  --as-init         the program believes it is process 1, so its supervisor path runs\n"
    "  --pid-namespace   run the program as the real process 1 of a new pid namespace (root only)\n"
    "  --limit SECONDS   simulated seconds after which the run ends as a timeout (default 3600)\n"
    "  --echo            also print the program's console here\n"
    "  --interactive     this terminal is the player's keypad, the prompts play on the PC's sound\n"
    "                    output and a status line shows what is said and written (speed 1)\n"
    "  --sound-device NAME  the ALSA device the prompts play on with --interactive (default \"default\";\n"
    "                    \"null\" plays nowhere)\n"
    "  --report FILE     also write the run report, one HTML page (see run-report --help)\n"
    "  -- WORD...        further command-line words for the program\n"
    "\n"
    "A hand-over really executes lpn/lpn1 under the root, when it is there (a stand-in for the player\n"
    "application). TERM or INT (Ctrl-C) ends the run at once with the final event \"stopped\"; the outputs\n"
    "hold everything up to that moment. A summary is printed at the end of every run.\n"
    "\n"
    "Exit status: 0 restart, 10 hand-over, 6 a restart or hand-over after the player said the update\n"
    "failed, 3 the program exited on its own (its status in the final \"exit\" event; 128+N when signal\n"
    "N killed it), 4 stopped (timeout, a stop line, TERM or INT), 5 power cut, 2 bad arguments, an\n"
    "unusable root or output folder, or a bad scenario (docs/tools.md).\n"
    "\n"
    "Keys with --interactive:\n";

constexpr const char* kTool = "updater-sim";

// A run that cannot start as asked: one line saying why.
int Usage(const std::string& why) {
    // Callers write `return Usage(...)`, so message and status leave together, and main passes on
    // any status but kGoOn.
    std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
    return sim::kSimUsage;
}

// Takes the whole text or nothing: "2x" leaves `end` at the x and "" leaves it at the start, so
// both are refused and *out keeps its earlier value. Both bounds are inclusive.
bool ParseNumber(const char* text, double min, double max, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // strtod accepts "nan", and a NaN fails each comparison: !(v >= min) refuses it where v < min
    // would let it through. errno catches numbers out of range, such as 1e999.
    if (errno != 0 || end == text || *end != '\0' || !(v >= min) || v > max) return false;
    *out = v;
    return true;
}

// stat follows symbolic links, so a link to a folder counts; a path that is missing or cannot be
// reached does not.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a root lacks to be a device's file system, or "" when it has it.
std::string MissingFromRoot(const std::string& root) {
    // The texts have no subject of their own: ReadCommandLine puts "root '...'" in front of them.
    bool cdrom = IsDirectory(root + "/cdrom"), dev = IsDirectory(root + "/dev");
    if (!cdrom && !dev) return "has neither cdrom/ (the disc) nor dev/ (the partitions)";
    if (!cdrom) return "has no cdrom/ folder (the disc goes under cdrom/" DISC_UPDATE_FOLDER_NAME "/)";
    if (!dev) return "has no dev/ folder (the partitions flh0 .. flh5)";
    return std::string();
}

// A fresh output folder in the current folder: updater-sim-YYYYMMDD-HHMMSS, with -2, -3 ... when taken.
bool MakeFreshOutDir(std::string* path) {
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "updater-sim-%Y%m%d-%H%M%S", &local);
    // Tries 99 names at most: the bare stamp for n = 1, then -2 to -99.
    for (int n = 1; n < 100; ++n) {
        std::string name = n == 1 ? stamp : std::string(stamp) + "-" + std::to_string(n);
        // mkdir is itself the test for a free name. Checking first and making the folder
        // afterwards would let two runs started in the same second settle on the same one.
        if (mkdir(name.c_str(), 0755) == 0) {
            *path = name;
            return true;
        }
        // Another suffix would not cure any other error, such as a folder without write
        // permission. errno is left as it is for PrepareOutDir's message.
        if (errno != EEXIST) return false;
    }
    return false;
}

// Seconds of sound in a WAV file written by the simulated sound device, or -1.
double WavSeconds(const std::string& path) {
    // Relies on the plain 44-byte header, with the bytes per second at offset 28 and the data size
    // at offset 40. A rate of 176400 and 441000 bytes of data give 2.5 seconds.
    std::ifstream in(path, std::ios::binary);
    unsigned char h[44];
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return -1;
    // Reads a little-endian number whatever the PC's own byte order: 10 B1 02 00 (hex) gives
    // 0x0002B110, which is 176400.
    auto le = [&](int at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(h[at + i]) << (8 * i);
        return v;
    };
    uint32_t bytesPerSecond = le(28, 4);
    // The zero check also guards the division below.
    if (std::memcmp(h, "RIFF", 4) != 0 || bytesPerSecond == 0) return -1;
    return static_cast<double>(le(40, 4)) / bytesPerSecond;
}

// Searches the text instead of parsing it, so it needs the key and value written without a space
// between them: "kind":"exit" gives exit. A line without that pattern, an empty one included,
// gives "none".
std::string FinalKind(const std::string& line) {
    std::string key = "\"kind\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return "none";
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

// The few lines every run ends with: the outcome first.
void PrintSummary(const sim::RunSummary& s, const std::string& outDir, int status) {
    bool failed = !s.failure.empty();
    if (failed) {
        sim::TranscriptEvent failure;
        // The failure is itself a transcript line, so the transcript reader takes the words, the
        // prompt and the time out of it.
        sim::ReadEvent(s.failure, &failure);
        std::printf("updater-sim: update FAILED: the player said \"%s\" (%s) at %.1f s\n",
                    failure.Text("said").c_str(), failure.Text("prompt").c_str(), failure.t);
    }
    std::printf("updater-sim: the run ended with \"%s\", exit status %d: %s\n",
                FinalKind(s.finalEvent).c_str(), status, s.finalEvent.c_str());
    std::string heard;
    // The names stop after 12 while the count stays whole: 15 prompts print as 15, twelve names
    // and "...".
    for (size_t i = 0; i < s.prompts.size() && i < 12; ++i) heard += " " + s.prompts[i];
    if (s.prompts.size() > 12) heard += " ...";
    std::printf("  prompts heard: %zu%s\n", s.prompts.size(), heard.c_str());
    if (s.written.empty()) std::printf("  partitions written: none\n");
    for (const sim::RunSummary::Written& w : s.written) {
        // The counts are the same either way; after a failure only the wording changes, so that
        // nobody reads them as a finished partition.
        if (failed) {
            std::printf(
                "  partition %s: %ld blocks begun, %ld bytes (the update failed: not known to be whole)\n",
                w.device.c_str(), w.blocks, w.bytes);
        } else {
            std::printf("  partition written: %s, %ld blocks, %ld bytes\n", w.device.c_str(), w.blocks,
                        w.bytes);
        }
    }
    if (!s.unfired.empty()) std::printf("  scenario lines that never fired: %zu\n", s.unfired.size());
    for (const std::string& line : s.unfired) std::printf("    %s\n", line.c_str());
    double seconds = WavSeconds(outDir + "/spoken.wav");
    // Zero is a real length, a header with no sound after it; only -1 means there was no readable
    // WAV file.
    if (seconds >= 0) {
        std::printf("  spoken.wav: %.1f seconds of sound, silences included\n", seconds);
    } else {
        std::printf("  spoken.wav: nothing was played\n");
    }
    std::printf("  outputs: %s/ (console.log, transcript.jsonl, spoken.wav)\n", outDir.c_str());
}

// What updater-sim was asked to do.
struct Request {
    // Handed to RunSimulation; the fields below serve this program's own steps before and after
    // the run.
    sim::RunOptions options;
    std::string scenarioPath;
    bool interactive = false;
    std::string soundDevice = "default";
    std::string reportPath;
};

// Reads the command line: toolcli::kGoOn, or the status to exit with (--help, --version, a bad argument).
// The words after "--" are the program's own.
int ReadCommandLine(int argc, char** argv, Request* r) {
    // How many words the parser gets to see. With `updater-sim --root r -- a b` it is 3, and a and
    // b go to extraWords, so a program word that looks like one of the options here is not taken
    // for one.
    int ownWords = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ownWords = i;
            for (int j = i + 1; j < argc; ++j) r->options.extraWords.push_back(argv[j]);
            break;
        }
    }
    // Kept as text so that ParseNumber applies the ranges and the error messages name the option.
    std::string speedText, limitText;
    CLI::App app("updater-sim");
    // Removes CLI11's built-in help option; ParseCommandLine is given the usage text instead.
    app.set_help_flag();
    // Unknown words are collected instead of failing inside the parser, so that the check on
    // remaining() can name the first one.
    app.allow_extras();
    // Has to come before the options are added, since each takes over the defaults in force at
    // that moment. Of a repeated option the last value counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::Option* root = app.add_option("--root", r->options.root);
    CLI::Option* model = app.add_option("--model", r->options.model);
    app.add_option("--scenario", r->scenarioPath);
    app.add_option("--out", r->options.outDir);
    CLI::Option* speed = app.add_option("--speed", speedText);
    CLI::Option* limit = app.add_option("--limit", limitText);
    app.add_flag("--as-init", r->options.asInit);
    app.add_flag("--pid-namespace", r->options.pidNamespace);
    app.add_flag("--echo", r->options.echoConsole);
    app.add_flag("--interactive", r->interactive);
    app.add_option("--sound-device", r->soundDevice);
    app.add_option("--report", r->reportPath);
    int parsed = toolcli::ParseCommandLine(app, ownWords, argv, kTool, kUsage + sim::KeyMapText());
    if (parsed != toolcli::kGoOn) return parsed;
    if (!app.remaining().empty()) return Usage("unknown argument '" + app.remaining()[0] + "' (see --help)");
    bool haveSpeed = speed->count() > 0;
    if (haveSpeed && !ParseNumber(speedText.c_str(), 0.001, 10000, &r->options.speed))
        return Usage("--speed needs a number above 0");
    // Zero is accepted here, unlike for --speed.
    if (limit->count() > 0 && !ParseNumber(limitText.c_str(), 0, 1e7, &r->options.limitSeconds))
        return Usage("--limit needs seconds");
    if (r->soundDevice.empty()) return Usage("--sound-device needs an ALSA device name");
    if (root->count() == 0) return Usage("--root is required (see --help)");
    if (model->count() == 0 || r->options.model.empty()) return Usage("--model is required (see --help)");
    // realpath fails on a path that does not exist, so this also catches a missing root. From here
    // on the root is absolute and free of links, and no longer depends on the working directory.
    char real[PATH_MAX];
    if (!realpath(r->options.root.c_str(), real) || !IsDirectory(real))
        return Usage("root '" + r->options.root + "' is not a usable folder");
    r->options.root = real;
    std::string missing = MissingFromRoot(r->options.root);
    if (!missing.empty()) return Usage("root '" + r->options.root + "' " + missing);
    // An explicit `--speed 1` is allowed. The value is compared as parsed, so "1.0" passes too.
    if (r->interactive && haveSpeed && r->options.speed != 1) return Usage("--interactive runs at speed 1");
    if (r->interactive && !isatty(STDIN_FILENO))
        return Usage("--interactive needs a terminal on standard input");
    return toolcli::kGoOn;
}

// Reads and checks the scenario file (none: an empty scenario); kGoOn or the status to exit with.
int LoadScenario(const std::string& path, sim::Scenario* scenario) {
    // Leaves the scenario at its defaults: keyboard ready at once, no events.
    if (path.empty()) return toolcli::kGoOn;
    std::ifstream in(path);
    if (!in) return Usage("cannot read scenario '" + path + "': " + std::strerror(errno));
    std::stringstream text;
    // An empty file sets the fail bit on `text`, which does no harm: str() is then empty and goes
    // to the parser like any other text.
    text << in.rdbuf();
    std::string error;
    if (!sim::ParseScenario(text.str(), scenario, &error)) return Usage(path + ": " + error);
    // Warnings do not stop the run; only a line that fails to parse does.
    for (const std::string& warning : sim::ScenarioWarnings(*scenario))
        std::fprintf(stderr, "updater-sim: %s: %s\n", path.c_str(), warning.c_str());
    return toolcli::kGoOn;
}

// The output folder: the one asked for (made when missing) or a fresh one, named; *shown is the name as
// told in the summary. kGoOn or the status to exit with.
int PrepareOutDir(sim::RunOptions* options, std::string* shown) {
    *shown = options->outDir;
    if (options->outDir.empty()) {
        if (!MakeFreshOutDir(&options->outDir))
            return Usage(std::string("cannot make an output folder here: ") + std::strerror(errno));
        *shown = options->outDir;
        std::printf("updater-sim: outputs go to %s/\n", shown->c_str());
        // Output to a pipe or file is buffered, so without the flush the folder's name might not
        // be seen until the run is over.
        std::fflush(stdout);
    } else {
        // The result is ignored because a folder that already exists makes mkdir fail as well; the
        // check below decides. Only the last level is made, so a missing parent folder ends in the
        // error.
        mkdir(options->outDir.c_str(), 0755);
        if (!IsDirectory(options->outDir)) return Usage("cannot use output folder '" + options->outDir + "'");
    }
    char real[PATH_MAX];
    // The run works with the absolute path while *shown keeps the shorter name. Should realpath
    // fail, the name stays as given.
    if (realpath(options->outDir.c_str(), real)) options->outDir = real;
    return toolcli::kGoOn;
}

// --interactive: the prompts on the PC's sound output (or silently, told once) and the terminal as the
// keypad. kGoOn or the status to exit with.
int StartInteractive(Request* r, sim::TerminalView* terminal, std::unique_ptr<sim::AlsaOutput>* sound) {
    *sound = std::make_unique<sim::AlsaOutput>(r->soundDevice);
    std::string why;
    if ((*sound)->Usable(&why)) {
        // Passes a bare pointer: main owns the object and must clear the pointer before the object
        // goes.
        sim::SetLiveOutput(sound->get());
    } else {
        std::printf(
            "updater-sim: no sound output (%s): the run goes on silently, spoken.wav is still written\n",
            why.c_str());
    }
    std::string error;
    // Unlike the sound, the terminal is a must: without it the run does not start.
    if (!terminal->Open(r->options.root, &error)) return Usage(error);
    r->options.live = terminal;
    return toolcli::kGoOn;
}

// --report: the run report from the out folder, with the scenario's text.
void WriteRunReport(const Request& r) {
    std::string why;
    // Without --scenario the path is empty, the open fails and the report gets an empty scenario
    // text.
    std::ifstream scenarioText(r.scenarioPath);
    std::stringstream text;
    if (scenarioText) text << scenarioText.rdbuf();
    if (runreport::WriteReport({r.options.outDir, r.options.root, text.str(), r.reportPath}, &why)) {
        std::printf("updater-sim: run report %s\n", r.reportPath.c_str());
    } else {
        // A failed report is only told; the exit status remains that of the run.
        std::fprintf(stderr, "updater-sim: no run report: %s\n", why.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Request r;
    int status = ReadCommandLine(argc, argv, &r);
    if (status != toolcli::kGoOn) return status;
    sim::Scenario scenario;
    status = LoadScenario(r.scenarioPath, &scenario);
    if (status != toolcli::kGoOn) return status;
    std::string shownOut;
    status = PrepareOutDir(&r.options, &shownOut);
    if (status != toolcli::kGoOn) return status;
    // Both are declared here, not in StartInteractive, because the run uses them through pointers
    // and they have to outlive it.
    sim::TerminalView terminal;
    std::unique_ptr<sim::AlsaOutput> sound;
    if (r.interactive && (status = StartInteractive(&r, &terminal, &sound)) != toolcli::kGoOn) return status;
    // Has to come before the run, which can change the files under the root.
    if (!r.reportPath.empty()) runreport::SaveDeviceBefore(r.options.root, r.options.outDir);
    sim::RunSummary summary;
    std::string error;
    status = sim::RunSimulation(r.options, scenario, &error, &summary);
    // Comes before the summary, so that the terminal is no longer the keypad when the closing
    // lines are printed. Runs without --interactive get here too, with a terminal that was not
    // opened.
    terminal.Close();
    // Drops the pointer set by StartInteractive while `sound` still exists.
    sim::SetLiveOutput(nullptr);
    // A run refused with a message gets that one line, with neither summary nor report.
    if (status == sim::kSimUsage && !error.empty()) return Usage(error);
    // shownOut may be a relative name, so the working directory must still be the starting one
    // when the summary opens spoken.wav.
    PrintSummary(summary, shownOut, status);
    if (!r.reportPath.empty()) WriteRunReport(r);
    return status;
}
