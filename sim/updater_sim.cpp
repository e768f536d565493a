// updater-sim: the updater on a simulated player, for rehearsing an update disc on a PC.
#include <limits.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/harness.h"
#include "sim/scenario.h"

namespace {

const char kUsage[] =
    "usage: updater-sim --root DIR --model CODE [--scenario FILE] [--out DIR] [--speed N] [--as-init]\n"
    "                   [--pid-namespace] [--limit SECONDS] [--echo] [-- WORD...]\n"
    "\n"
    "Runs the updater on a simulated player.\n"
    "  --root DIR        the device's file system: disc under cdrom/TavoUpdate/, partitions under dev/,\n"
    "                    lpn/version.dat, language.dat\n"
    "  --model CODE      the name the program is started under (the model code)\n"
    "  --scenario FILE   keys, co-processor behaviour, faults and signals (see the scenario format)\n"
    "  --out DIR         receives console.log, transcript.jsonl and spoken.wav\n"
    "  --speed N         the simulation clock runs N times faster than real time (default 1)\n"
    "  --as-init         the program believes it is process 1, so its supervisor path runs\n"
    "  --pid-namespace   run the program as the real process 1 of a new pid namespace (root only)\n"
    "  --limit SECONDS   simulated seconds after which the run ends as a timeout (default 3600)\n"
    "  --echo            also print the program's console here\n"
    "  -- WORD...        further command-line words for the program\n"
    "\n"
    "Exit status: 0 restart, 10 hand-over, 3 the program exited on its own, 4 stopped (timeout),\n"
    "5 power cut, 2 bad arguments or an unusable root.\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "updater-sim: %s\n", why.c_str());
    return sim::kSimUsage;
}

bool ParseNumber(const char* text, double min, double max, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= min) || v > max) return false;
    *out = v;
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    sim::RunOptions options;
    std::string scenarioPath;
    bool haveRoot = false, haveModel = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--root") {
            const char* v = value("--root");
            if (!v) return Usage("--root needs a folder");
            options.root = v;
            haveRoot = true;
        } else if (a == "--model") {
            const char* v = value("--model");
            if (!v) return Usage("--model needs a model code");
            options.model = v;
            haveModel = true;
        } else if (a == "--scenario") {
            const char* v = value("--scenario");
            if (!v) return Usage("--scenario needs a file");
            scenarioPath = v;
        } else if (a == "--out") {
            const char* v = value("--out");
            if (!v) return Usage("--out needs a folder");
            options.outDir = v;
        } else if (a == "--speed") {
            const char* v = value("--speed");
            if (!v || !ParseNumber(v, 0.001, 10000, &options.speed))
                return Usage("--speed needs a number above 0");
        } else if (a == "--limit") {
            const char* v = value("--limit");
            if (!v || !ParseNumber(v, 0, 1e7, &options.limitSeconds)) return Usage("--limit needs seconds");
        } else if (a == "--as-init") {
            options.asInit = true;
        } else if (a == "--pid-namespace") {
            options.pidNamespace = true;
        } else if (a == "--echo") {
            options.echoConsole = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) options.extraWords.push_back(argv[i]);
        } else {
            return Usage("unknown argument '" + a + "' (see --help)");
        }
    }
    if (!haveRoot) return Usage("--root is required (see --help)");
    if (!haveModel || options.model.empty()) return Usage("--model is required (see --help)");
    char real[PATH_MAX];
    if (!realpath(options.root.c_str(), real) || !IsDirectory(real)) {
        return Usage("root '" + options.root + "' is not a usable folder");
    }
    options.root = real;
    if (!options.outDir.empty()) {
        mkdir(options.outDir.c_str(), 0755);
        if (!IsDirectory(options.outDir)) return Usage("cannot use output folder '" + options.outDir + "'");
        if (realpath(options.outDir.c_str(), real)) options.outDir = real;
    }
    sim::Scenario scenario;
    if (!scenarioPath.empty()) {
        std::ifstream in(scenarioPath);
        if (!in) return Usage("cannot read scenario '" + scenarioPath + "': " + std::strerror(errno));
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!sim::ParseScenario(text.str(), &scenario, &error)) return Usage(scenarioPath + ": " + error);
    }
    std::string error;
    int status = sim::RunSimulation(options, scenario, &error);
    if (status == sim::kSimUsage) return Usage(error);
    return status;
}
