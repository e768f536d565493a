// disc-build: an update disc from a manifest, checked before it is handed over.
//
//   disc-build MANIFEST OUT [--iso FILE]
//
// OUT receives the update folder; it is built in a fresh folder beside OUT, checked with the disc
// checker, and only then renamed to OUT, so OUT never holds a half-built or failing disc. The exit
// statuses are in kUsage and docs/disc-build.md.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/cli/tool_cli.h"
#include "tools/disc-build/disc_builder.h"
#include "tools/disc-check/disc_checker.h"

extern char** environ;

namespace {

constexpr int kBuilt = 0;
constexpr int kFailed = toolcli::kFailed;  // the manifest, a recording, the check or the writing

constexpr const char* kDescription =
    "Builds an update disc from a manifest (docs/disc-build.md): the update folder with the updater's own\n"
    "names, every prompt encoded as the player plays it, checked with the disc checker before it is put\n"
    "at OUT (which must not exist, or be an empty folder). Exit status: 0 built and checked; 1 a manifest\n"
    "with mistakes (one line each), a recording that cannot be read, a disc that fails its check, or a\n"
    "disc or ISO image that cannot be written (nothing is left at OUT); 2 bad arguments (OUT not empty).";

int Fail(const std::string& line, int status) {
    std::fprintf(stderr, "disc-build: %s\n", line.c_str());
    return status;
}

// A folder that removes itself unless kept.
class TemporaryFolder {
   public:
    explicit TemporaryFolder(const std::string& pattern) : path_(pattern) {
        if (!mkdtemp(path_.data())) path_.clear();
    }
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& Path() const { return path_; }
    void Keep() { path_.clear(); }

   private:
    std::string path_;
};

std::string Parent(const std::string& path) {
    size_t slash =
        path.find_last_not_of('/') == std::string::npos ? 0 : path.rfind('/', path.find_last_not_of('/'));
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Why OUT cannot take the disc, or empty.
std::string OutFault(const std::string& out) {
    struct stat st;
    if (lstat(out.c_str(), &st) != 0) {
        if (errno != ENOENT) return out + ": " + std::strerror(errno);
        std::string parent = Parent(out);
        if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return out + ": its folder " + parent + " does not exist";
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return out + ": exists and is not a folder";
    std::error_code ec;
    if (!std::filesystem::is_empty(out, ec) || ec)
        return out + ": exists and is not empty (disc-build writes no disc over another)";
    return {};
}

// Why FILE cannot take the ISO image, or empty.
std::string IsoFault(const std::string& iso) {
    struct stat st;
    std::string parent = Parent(iso);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return iso + ": its folder " + parent + " does not exist";
    if (stat(iso.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return iso + ": is a folder";
    return {};
}

// A stop signal (INT, TERM, HUP) ends the build at the next step; the work folder is removed first and
// the signal then ends the program as it would have.
volatile std::sig_atomic_t g_stop = 0;
void OnStop(int signal) {
    g_stop = signal;
}
void CatchStops() {
    struct sigaction action = {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The findings that keep the disc from passing the strict check (its problems and its warnings), one
// line each.
std::vector<std::string> CheckFindings(const disccheck::Report& report) {
    std::vector<std::string> lines;
    for (const disccheck::Finding& f : report.findings) {
        if (f.level != disccheck::Level::kOk)
            lines.push_back(f.code + ": " + (f.path.empty() ? std::string() : f.path + ": ") + f.text);
    }
    return lines;
}

// Runs xorriso to write the ISO image of `folder` to `iso`; empty, or why it failed.
std::string WriteIso(const std::string& folder, const std::string& iso, const std::string& log) {
    // Rock Ridge (xorriso's default) keeps the names exactly as the updater looks them up.
    std::vector<std::string> args = {"xorriso", "-no_rc",     "-outdev",    "stdio:" + iso,
                                     "-volid",  "TAVOUPDATE", "-rockridge", "on",
                                     "-map",    folder,       "/",          "-commit"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, "xorriso", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::string("xorriso cannot be started: ") + std::strerror(error) +
               " (Debian's package xorriso)";
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return "xorriso failed" + (last.empty() ? std::string() : ": " + last);
}

// Builds the disc of `manifest` at `out` (and its image at `iso`); the exit status.
int Build(const discbuild::Manifest& manifest, std::string out, const std::string& iso) {
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    TemporaryFolder work(Parent(out) + "/." + BaseName(out) + ".disc-build-XXXXXX");
    if (work.Path().empty()) return Fail(Parent(out) + ": " + std::strerror(errno), kFailed);
    std::string disc = work.Path() + "/disc";
    if (mkdir(disc.c_str(), 0755) != 0) return Fail(disc + ": " + std::strerror(errno), kFailed);
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    bool written = discbuild::WriteUpdateFolder(manifest, disc, &problems, &warnings, &g_stop);
    for (const std::string& w : warnings) std::fprintf(stderr, "disc-build: warning: %s\n", w.c_str());
    if (!written) {
        for (const std::string& p : problems) Fail(p, kFailed);
        return kFailed;
    }

    disccheck::Options options;
    options.disc = disc;
    disccheck::Report report = disccheck::CheckDisc(options);
    // As strict as disc-check --strict: a warning is a mistake on a disc that is built from a manifest.
    if (disccheck::ExitStatus(report, true) != toolcli::kDone) {
        Fail("the disc fails its check; nothing was written to " + out, kFailed);
        for (const std::string& line : CheckFindings(report)) Fail("check: " + line, kFailed);
        return kFailed;
    }

    std::string isoWork = work.Path() + "/disc.iso";
    if (!iso.empty()) {
        std::string why = WriteIso(disc, isoWork, work.Path() + "/xorriso.log");
        if (!why.empty()) return Fail(why, kFailed);
    }
    if (g_stop) return kFailed;
    if (rename(disc.c_str(), out.c_str()) != 0) return Fail(out + ": " + std::strerror(errno), kFailed);
    if (!iso.empty()) {
        std::error_code ec;
        // A rename when the image stays on the same file system, a copy otherwise.
        std::filesystem::rename(isoWork, iso, ec);
        if (ec) {
            ec.clear();
            std::filesystem::copy_file(isoWork, iso, std::filesystem::copy_options::overwrite_existing, ec);
        }
        if (ec)
            return Fail(iso + ": " + ec.message() + " (the disc folder " + out + " is complete)", kFailed);
    }
    std::printf("disc-build: %s/%s complete%s%s\n", out.c_str(), discbuild::UpdateFolderName().c_str(),
                iso.empty() ? "" : ", ISO image ", iso.c_str());
    return kBuilt;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(kDescription, "disc-build");
    std::string manifestPath, out, iso;
    app.add_option("MANIFEST", manifestPath, "the manifest (JSON)")->required();
    app.add_option("OUT", out, "the folder that receives the update folder")->required();
    app.add_option("--iso", iso, "also write an ISO 9660 image of the disc (Rock Ridge names)")
        ->type_name("FILE");
    int parsed = toolcli::ParseCommandLine(app, argc, argv, "disc-build");
    if (parsed != toolcli::kGoOn) return parsed;

    std::string fault = OutFault(out);
    if (fault.empty() && !iso.empty()) fault = IsoFault(iso);
    if (!fault.empty()) return toolcli::BadArgument("disc-build", fault);
    discbuild::Manifest manifest;
    std::vector<std::string> problems;
    if (!discbuild::ReadManifest(manifestPath, &manifest, &problems)) {
        for (const std::string& p : problems) Fail(manifestPath + ": " + p, kFailed);
        return kFailed;
    }
    CatchStops();
    int status = Build(manifest, out, iso);
    if (g_stop) {
        // The work folder is gone: the signal ends the program as it would have without the handler.
        std::signal(g_stop, SIG_DFL);
        std::raise(g_stop);
    }
    return status;
}
