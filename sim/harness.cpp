#include "sim/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keypad/key_bytes.h"
#include "platform/flash_layout.h"
#include "platform/sim/sim_config.h"
#include "prompts/catalogue.h"
#include "sim/transcript.h"
#include "startup/updater_main.h"

namespace sim {
namespace {

constexpr double kKeyUpDelay = 0.050;  // a press: key-down, then key-up 50 ms later
// A hold: one key-down byte more than the key reader needs to call it held, 50 ms apart, then key-up.
constexpr int kHoldDownBytes = kHeldAfterBytes + 1;
constexpr double kPromptConditionDelay = 0.100;

volatile pid_t g_namespaceInit = 0;

// TERM or INT to updater-sim: the signal's number, and a pipe that wakes the harness's wait.
volatile sig_atomic_t g_stopSignal = 0;
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int sig) {
    g_stopSignal = sig;
    char b = static_cast<char>(sig);
    if (write(g_stopPipe[1], &b, 1) < 0) {
        // the pipe is full: a wake-up is already waiting
    }
}

int64_t RealNowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The program side of the event channel: one datagram per event; a waited event blocks for the
// harness's one-byte answer. It takes no lock: a thread stopped by a fault in the middle of an event must
// not stop the others' events (the answers are all alike, so any waiter may take any of them).
class SocketSink : public EventSink {
   public:
    explicit SocketSink(int fd) : fd_(fd) {}
    void Event(const std::string& line, bool wait) override {
        if (wait) {
            Ask(line);
            return;
        }
        std::string message = " " + line;
        if (send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) return;
    }
    int Ask(const std::string& line) override {
        std::string message = "!" + line;
        if (send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) return kAnswerGoOn;
        char answer = kAnswerGoOn;
        while (recv(fd_, &answer, 1, 0) < 0 && errno == EINTR) {
        }
        return answer;
    }

   private:
    int fd_;
};

// The ids a process or thread has in each pid namespace it is in, outermost first ("NSpid:" of its status).
std::vector<long> NamespaceIds(const std::string& statusPath) {
    std::vector<long> ids;
    FILE* f = std::fopen(statusPath.c_str(), "re");
    if (!f) return ids;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "NSpid:", 6) != 0) continue;
        char* at = line + 6;
        for (char* end = nullptr;; at = end) {
            long id = std::strtol(at, &end, 10);
            if (end == at) break;
            ids.push_back(id);
        }
        break;
    }
    std::fclose(f);
    return ids;
}

// A thread of the program known by its ids inside its pid namespace (as it reports them), found among the
// processes under `outerRoot` (the namespace's process 1, by its id outside): its ids outside, or {0, 0}.
std::pair<pid_t, pid_t> OutsideIds(pid_t outerRoot, long innerPid, long innerTid) {
    std::vector<pid_t> processes = {outerRoot};
    for (size_t i = 0; i < processes.size() && i < 64; ++i) {
        std::string base = "/proc/" + std::to_string(processes[i]);
        std::vector<long> ids = NamespaceIds(base + "/status");
        bool same = !ids.empty() && ids.back() == innerPid;
        DIR* tasks = opendir((base + "/task").c_str());
        if (!tasks) continue;
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::string task = base + "/task/" + entry->d_name;
            std::vector<long> tids = NamespaceIds(task + "/status");
            if (same && !tids.empty() && tids.back() == innerTid) {
                pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));  // the entry goes with the folder
                closedir(tasks);
                return {processes[i], tid};
            }
            FILE* children = std::fopen((task + "/children").c_str(), "re");
            if (!children) continue;
            long child = 0;
            while (std::fscanf(children, "%ld", &child) == 1) processes.push_back(static_cast<pid_t>(child));
            std::fclose(children);
        }
        closedir(tasks);
    }
    return {0, 0};
}

// A field of a transcript line as text: a string without its quotes, anything else as its JSON text;
// empty when absent or when the line is not a JSON object.
std::string Field(const std::string& line, const char* name) {
    TranscriptEvent event;
    return ReadEvent(line, &event) ? event.Text(name) : std::string();
}

// A transcript line as the JSON library writes it: a message that is not a JSON object (a fault of the
// program's side) becomes a `bad-event` line holding it, and text that is not UTF-8 gets the replacement
// character.
std::string Normalized(double t, const std::string& line) {
    nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!event.is_object()) {
        event = nlohmann::ordered_json::object();
        event["t"] = t;
        event["kind"] = "bad-event";
        event["text"] = line;
    }
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The prompt by which the player tells that the update failed (a write, a read-back, a device or the
// identity record): once it is heard, a run that ends as it should still ends with a failed update.
constexpr Prompt kFailurePrompt = Prompt::kFlashError;

std::string Trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r");
    size_t e = text.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// A `key-wait` line of the program (the roles as bits of the key table) with the roles' names added.
std::string WithAwaitedNames(const std::string& line) {
    TranscriptEvent event;
    if (!ReadEvent(line, &event) || line.back() != '}') return line;
    std::string names = AwaitedText(static_cast<unsigned>(event.Number("roles", 0)), false);
    return line.substr(0, line.size() - 1) + ",\"awaited\":" + JsonString(names) + "}";
}

bool MakePty(int* master, std::string* slavePath, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return false;
    char name[128];
    if (ptsname_r(*master, name, sizeof name) != 0) return false;
    *slavePath = name;
    // The harness keeps the far end open too, so the line never hangs up between opens of the program.
    *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*slave < 0) return false;
    struct termios raw;
    if (tcgetattr(*slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(*slave, TCSANOW, &raw);
    }
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    return true;
}

struct Scheduled {
    double at;
    enum Kind { kKeyByte, kFireEvent } kind;
    int byte;
};

class Harness {
   public:
    Harness(const RunOptions& o, const Scenario& s) : options_(o), scenario_(s) {}

    int Run(std::string* error);
    void Summarise(RunSummary* summary) const;

   private:
    double Now() const { return static_cast<double>(RealNowNs() - start_) * options_.speed / 1e9; }

    void Record(double t, const std::string& kind, const std::string& fields) {
        char head[96];
        std::snprintf(head, sizeof head, "{\"t\":%.6f,\"kind\":\"%s\"", t, kind.c_str());
        std::string line = head;
        if (!fields.empty()) line += "," + fields;
        lines_.push_back({t, line + "}"});
    }

    void SetFinal(double t, const std::string& line, int status) {
        if (!final_.empty()) return;
        final_ = line;
        finalT_ = t;
        finalStatus_ = status;
    }

    [[noreturn]] void RunProgram(int eventFd);
    [[noreturn]] void RunInNamespace(int eventFd);
    void OnConsole(const char* data, size_t n);
    void OnConsoleLine(const std::string& text);
    void OnEventMessage(const std::string& message);
    void OnSerialBytes();
    void SendToProgram(int byte);
    void WriteKey(int byte);
    void Press(int key);
    void PressInTurn(int key);
    void StopBySignal(int sig);
    void Fire();
    void CheckTimedEvents();
    void Stop();
    bool WriteOutputs(std::string* error);
    bool MakeChannels(int events[2], int console[2], std::string* error);
    bool StartProgram(int events[2], int console[2], std::string* error);
    int PollTimeoutMs() const;
    void TakeLiveKeys();
    bool ReadConsole(int fd);
    bool ReadEventMessage();
    void RunDueScheduled(double now);
    void Watch(int consoleFd);
    void Finish();

    const RunOptions& options_;
    const Scenario& scenario_;
    int64_t start_ = 0;
    pid_t child_ = -1;
    pid_t worker_ = -1;
    int serialMaster_ = -1, serialSlave_ = -1, kbMaster_ = -1, kbSlave_ = -1;
    std::string serialPath_, kbPath_;
    int eventFd_ = -1;
    std::string consoleBuffer_;
    std::string consoleLog_;
    std::vector<std::pair<double, std::string>> lines_;
    std::vector<Scheduled> scheduled_;
    size_t nextEvent_ = 0;
    bool promptArmed_ = false;  // a when-prompt condition met, its event due shortly
    int heartbeats_ = 0;
    double nextLiveKey_ = 0;  // when a key typed at the terminal may go down (the previous one is up)
    bool lineOpened_ = false;
    std::vector<PicReport> reports_;
    std::vector<bool> reportSent_;
    std::map<std::string, std::pair<pid_t, pid_t>> threads_;  // role: process and thread ids
    bool stopped_ = false;
    std::string final_;
    double finalT_ = 0;
    int finalStatus_ = kSimExited;
    bool firingOnWrite_ = false;   // the event line fires on the start of a flash write
    bool tearNow_ = false;         // the answer to that write: the power is cut while it is under way
    bool cutDuringWrite_ = false;  // the run ends with the program's `flash-torn`
    std::string failure_;          // the `update-failed` line, once the player has said the update failed
    struct sigaction oldTerm_ = {},
                     oldInt_ = {};  // this process's own TERM and INT handling, for after the run
};

void Harness::RunProgram(int eventFd) {
    Config& c = GetConfig();
    c.root = options_.root;
    c.speed = options_.speed;
    c.startRealNs = start_;
    c.asInit = options_.asInit;
    c.ttyPath = scenario_.picMissing ? std::string() : serialPath_;
    c.kbPath = scenario_.kbMissing ? std::string() : kbPath_;
    c.kbReady = scenario_.kbReady;
    c.kbReadyAfter = scenario_.kbReadyAfter;
    c.outDir = options_.outDir;
    c.setupLines = scenario_.setupLines;
    static SocketSink sink(eventFd);
    SetEventSink(&sink);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    std::vector<std::string> words;
    words.push_back(options_.model);
    for (const std::string& w : options_.extraWords) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = UpdaterMain(static_cast<int>(words.size()), argv.data());
    fflush(stdout);
    _exit(status);
}

// The program becomes the real process 1 of a new pid namespace; this process only waits for it and
// passes its end on, so the harness itself stays outside the namespace.
void Harness::RunInNamespace(int eventFd) {
    if (unshare(CLONE_NEWPID) != 0) {
        std::fprintf(stderr, "updater-sim: cannot make a pid namespace (root only): %s\n",
                     std::strerror(errno));
        _exit(kSimUsage);
    }
    pid_t init = fork();
    if (init == 0) RunProgram(eventFd);
    if (init < 0) _exit(kSimUsage);
    // A signal that reaches this process before the harness knows the program's pid is passed on.
    g_namespaceInit = init;
    struct sigaction forward = {};
    forward.sa_handler = [](int sig) { kill(g_namespaceInit, sig); };
    forward.sa_flags = SA_RESTART;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(sig, &forward, nullptr);
    char message[96];
    int n = std::snprintf(message, sizeof message, " {\"t\":%.6f,\"kind\":\"namespace\",\"pid\":%d}",
                          static_cast<double>(RealNowNs() - start_) * options_.speed / 1e9,
                          static_cast<int>(init));
    if (send(eventFd, message, static_cast<size_t>(n), MSG_NOSIGNAL) < 0) _exit(kSimUsage);
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

void Harness::OnConsole(const char* data, size_t n) {
    consoleLog_.append(data, n);
    consoleBuffer_.append(data, n);
    size_t nl;
    while ((nl = consoleBuffer_.find('\n')) != std::string::npos) {
        std::string text = consoleBuffer_.substr(0, nl);
        consoleBuffer_.erase(0, nl + 1);
        OnConsoleLine(text);
    }
}

void Harness::OnConsoleLine(const std::string& text) {
    if (options_.echoConsole) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);  // a reader on a pipe sees each line as it comes
    }
    if (options_.live) options_.live->OnConsoleLine(text);
    Record(Now(), "console", "\"text\":" + JsonString(text));
    if (nextEvent_ < scenario_.events.size()) {
        const Condition& c = scenario_.events[nextEvent_].condition;
        if (c.kind == Condition::kWhenConsole && text.find(c.text) != std::string::npos) Fire();
    }
}

void Harness::OnEventMessage(const std::string& message) {
    if (message.size() < 2) return;
    bool wait = message[0] == '!';
    std::string line = message.substr(1);
    std::string kind = Field(line, "kind");
    if (kind == "key-wait") line = WithAwaitedNames(line);
    double t = std::atof(Field(line, "t").c_str());
    if (kind == "restart") {
        SetFinal(t, line, kSimRestart);
    } else if (kind == "handover") {
        SetFinal(t, line, kSimHandOver);
    } else {
        lines_.push_back({t, line});
    }
    // The program could not be replaced after all: the hand-over it announced did not happen (the
    // transcript keeps only the `exec-failed`), and the run goes on to its real end.
    if (kind == "exec-failed" && finalStatus_ == kSimHandOver) {
        final_.clear();
        finalStatus_ = kSimExited;
    }
    if (kind == "prompt" && failure_.empty() && BaseName(Field(line, "path")) == PromptName(kFailurePrompt)) {
        const PromptInfo& said = kPromptCatalogue[static_cast<int>(kFailurePrompt)];
        Record(t, "update-failed",
               "\"prompt\":" + JsonString(said.name) + ",\"said\":" + JsonString(said.said));
        failure_ = lines_.back().second;
    }
    if (kind == "thread") {
        std::string role = Field(line, "role");
        if (threads_.count(role) == 0) {
            threads_[role] = {static_cast<pid_t>(std::atol(Field(line, "pid").c_str())),
                              static_cast<pid_t>(std::atol(Field(line, "tid").c_str()))};
        }
    }
    if (options_.live) options_.live->OnEvent(kind, line);
    if (kind == "worker" && !options_.pidNamespace)
        worker_ = static_cast<pid_t>(std::atol(Field(line, "pid").c_str()));
    // In a pid namespace the program's process 1 is known by its outside pid; its supervisor forwards
    // signals to the worker.
    if (kind == "namespace") worker_ = static_cast<pid_t>(std::atol(Field(line, "pid").c_str()));
    if (nextEvent_ < scenario_.events.size() && !promptArmed_) {
        const Condition& c = scenario_.events[nextEvent_].condition;
        if (kind == "prompt" && c.kind == Condition::kWhenPrompt && BaseName(Field(line, "path")) == c.text) {
            promptArmed_ = true;
            scheduled_.push_back({Now() + kPromptConditionDelay, Scheduled::kFireEvent, 0});
        } else if (kind == "flash-write" && c.kind == Condition::kWhenWriting &&
                   Field(line, "device") == "/dev/" + c.text &&
                   std::atol(Field(line, "offset").c_str()) / kFlashBlock == c.block) {
            firingOnWrite_ = true;
            Fire();
            firingOnWrite_ = false;
        }
    }
    // The power cut of a write under way: the program keeps what the flash would (a torn block) and
    // tells it; then it stops.
    if (kind == "flash-torn" && cutDuringWrite_) {
        Stop();
        SetFinal(t, "{\"t\":" + std::to_string(t) + ",\"kind\":\"power-cut\"}", kSimPowerCut);
    }
    if (wait && !stopped_) {
        char answer = static_cast<char>(tearNow_ ? EventSink::kAnswerCutDuringWrite : EventSink::kAnswerGoOn);
        tearNow_ = false;
        if (send(eventFd_, &answer, 1, MSG_NOSIGNAL) < 0) {
            // the program is gone; nothing waits for the answer any more
        }
    }
}

void Harness::SendToProgram(int byte) {
    unsigned char b = static_cast<unsigned char>(byte);
    if (write(serialMaster_, &b, 1) == 1) Record(Now(), "pic-rx", "\"byte\":" + std::to_string(byte));
}

void Harness::OnSerialBytes() {
    unsigned char buf[256];
    ssize_t n;
    while ((n = read(serialMaster_, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            Record(Now(), "pic-tx", "\"byte\":" + std::to_string(buf[i]));
            if (!lineOpened_) {
                lineOpened_ = true;
                for (int b : scenario_.picStrayBytes) SendToProgram(b);
            }
            if (buf[i] == 8) ++heartbeats_;
            if (scenario_.picSilent) continue;
            for (size_t r = 0; r < reports_.size(); ++r) {
                const PicReport& report = reports_[r];
                if (!reportSent_[r] && heartbeats_ >= report.afterHeartbeats) {
                    reportSent_[r] = true;
                    SendToProgram(report.function);
                    SendToProgram(report.value);
                }
            }
        }
    }
}

void Harness::WriteKey(int byte) {
    unsigned char b = static_cast<unsigned char>(byte);
    if (write(kbMaster_, &b, 1) == 1) Record(Now(), "key", "\"byte\":" + std::to_string(byte));
}

void Harness::Press(int key) {
    WriteKey(key);
    scheduled_.push_back({Now() + kKeyUpDelay, Scheduled::kKeyByte, key | 0x80});
}

// Keys typed at the terminal faster than a press lasts are pressed one after the other, as fingers would:
// a key-down never comes before the previous key's key-up (the keypad would take it for a held key).
void Harness::PressInTurn(int key) {
    double at = std::max(Now(), nextLiveKey_);
    scheduled_.push_back({at, Scheduled::kKeyByte, key});
    scheduled_.push_back({at + kKeyUpDelay, Scheduled::kKeyByte, key | 0x80});
    nextLiveKey_ = at + 2 * kKeyUpDelay;
}

// TERM or INT to updater-sim, or Ctrl-C at the interactive terminal: the program stops at once and what it
// did up to now is kept.
void Harness::StopBySignal(int sig) {
    if (stopped_) return;
    Stop();
    double now = Now();
    char line[96];
    std::snprintf(line, sizeof line, "{\"t\":%.6f,\"kind\":\"stopped\",\"signal\":%d}", now, sig);
    SetFinal(now, line, kSimTimeout);
}

void Harness::Stop() {
    if (stopped_) return;
    stopped_ = true;
    kill(-child_, SIGKILL);
    kill(child_, SIGKILL);
}

// Carries out the current event line and moves on to the next.
void Harness::Fire() {
    if (nextEvent_ >= scenario_.events.size()) return;
    const EventLine& e = scenario_.events[nextEvent_++];
    promptArmed_ = false;
    double now = Now();
    Record(now, "fired",
           "\"line\":" + std::to_string(e.lineNumber) + ",\"text\":" + JsonString(Trimmed(e.text)));
    switch (e.action.kind) {
        case Action::kPress:
            Press(e.action.key);
            break;
        case Action::kHold:
            WriteKey(e.action.key);
            for (int i = 1; i < kHoldDownBytes; ++i) {
                scheduled_.push_back({now + kKeyUpDelay * i, Scheduled::kKeyByte, e.action.key});
            }
            scheduled_.push_back(
                {now + kKeyUpDelay * kHoldDownBytes, Scheduled::kKeyByte, e.action.key | 0x80});
            break;
        case Action::kRelease:
            WriteKey(e.action.key | 0x80);
            break;
        case Action::kSignal: {
            pid_t target = worker_ > 0 ? worker_ : child_;
            if (e.action.thread.empty()) {
                Record(now, "signal", "\"number\":" + std::to_string(e.action.signal));
                kill(target, e.action.signal);
                break;
            }
            auto known = threads_.find(e.action.thread);
            std::string fields = "\"number\":" + std::to_string(e.action.signal) +
                                 ",\"thread\":" + JsonString(e.action.thread);
            if (known == threads_.end()) {
                Record(now, "signal", fields + ",\"sent\":false");  // that thread never ran
                break;
            }
            std::pair<pid_t, pid_t> ids = known->second;
            // Inside a pid namespace the program knows its threads by the namespace's ids.
            if (options_.pidNamespace) ids = OutsideIds(worker_, ids.first, ids.second);
            if (ids.first == 0) {
                Record(now, "signal", fields + ",\"sent\":false");
                break;
            }
            Record(now, "signal", fields);
            syscall(SYS_tgkill, ids.first, ids.second, e.action.signal);
            break;
        }
        case Action::kStop:
            Stop();
            SetFinal(now, "{\"t\":" + std::to_string(now) + ",\"kind\":\"timeout\"}", kSimTimeout);
            break;
        case Action::kPowerCut:
            // A write under way (the condition was its start) is torn: the program is told so in the
            // answer to its `flash-write`, keeps part of the block and stops with `flash-torn`.
            if (firingOnWrite_) {
                tearNow_ = cutDuringWrite_ = true;
                break;
            }
            // Every process of the program stops at once: no ending path runs.
            Stop();
            SetFinal(now, "{\"t\":" + std::to_string(now) + ",\"kind\":\"power-cut\"}", kSimPowerCut);
            break;
        case Action::kWait:  // nothing: the next line waits for its condition from now on
            break;
    }
    CheckTimedEvents();
}

void Harness::CheckTimedEvents() {
    while (nextEvent_ < scenario_.events.size()) {
        const Condition& c = scenario_.events[nextEvent_].condition;
        if (c.kind != Condition::kAt || c.at > Now()) return;
        Fire();
    }
}

bool Harness::WriteOutputs(std::string* error) {
    if (options_.outDir.empty()) return true;
    std::string transcript = options_.outDir + "/transcript.jsonl";
    FILE* f = std::fopen(transcript.c_str(), "w");
    if (!f) {
        *error = transcript + ": " + std::strerror(errno);
        return false;
    }
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& l : lines_) std::fprintf(f, "%s\n", Normalized(l.first, l.second).c_str());
    // The final event is the last line: it never carries an earlier time than a line before it (a console
    // line the harness read after the program announced its end).
    if (!lines_.empty() && lines_.back().first > finalT_) {
        nlohmann::ordered_json final = nlohmann::ordered_json::parse(final_, nullptr, false);
        if (final.is_object()) {
            char t[32];
            std::snprintf(t, sizeof t, "%.6f", lines_.back().first);
            final["t"] = nlohmann::ordered_json::parse(t);
            final_ = final.dump();
            finalT_ = lines_.back().first;
        }
    }
    std::fprintf(f, "%s\n", Normalized(finalT_, final_).c_str());
    std::fclose(f);
    std::string console = options_.outDir + "/console.log";
    f = std::fopen(console.c_str(), "w");
    if (!f) {
        *error = console + ": " + std::strerror(errno);
        return false;
    }
    std::fwrite(consoleLog_.data(), 1, consoleLog_.size(), f);
    std::fclose(f);
    return true;
}

// The pseudo-terminals of the serial line and the keyboard, the event channel, the console pipe and the
// pipe that TERM and INT wake the wait with.
bool Harness::MakeChannels(int events[2], int console[2], std::string* error) {
    if (!MakePty(&serialMaster_, &serialPath_, &serialSlave_) || !MakePty(&kbMaster_, &kbPath_, &kbSlave_)) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0 ||
        pipe2(console, O_CLOEXEC) != 0) {
        *error = std::string("cannot make the event channel: ") + std::strerror(errno);
        return false;
    }
    g_stopSignal = 0;
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Forks the program (in a pid namespace when asked), its console on the pipe, with TERM and INT of this
// process caught from now on.
bool Harness::StartProgram(int events[2], int console[2], std::string* error) {
    struct sigaction stop = {};
    stop.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stop, &oldTerm_);
    sigaction(SIGINT, &stop, &oldInt_);
    fflush(stdout);
    start_ = RealNowNs();
    child_ = fork();
    if (child_ < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child_ == 0) {
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGINT, &oldInt_, nullptr);
        close(g_stopPipe[0]);
        close(g_stopPipe[1]);
        setpgid(0, 0);
        dup2(console[1], STDOUT_FILENO);
        dup2(console[1], STDERR_FILENO);
        for (int fd : {serialMaster_, kbMaster_, serialSlave_, kbSlave_, events[0], console[0], console[1]})
            close(fd);
        if (options_.pidNamespace) RunInNamespace(events[1]);
        RunProgram(events[1]);
    }
    setpgid(child_, child_);
    close(events[1]);
    close(console[1]);
    eventFd_ = events[0];
    return true;
}

// How long the wait may last: until the next scheduled byte, timed event line or the time limit (at most
// a second), in real milliseconds.
int Harness::PollTimeoutMs() const {
    double due = options_.limitSeconds;
    for (const Scheduled& s : scheduled_) due = std::min(due, s.at);
    if (nextEvent_ < scenario_.events.size() && scenario_.events[nextEvent_].condition.kind == Condition::kAt)
        due = std::min(due, scenario_.events[nextEvent_].condition.at);
    double waitMs = (due - Now()) * 1000.0 / options_.speed;
    return waitMs <= 0 ? 0 : static_cast<int>(std::min(waitMs + 1, 1000.0));
}

// Keys typed at the interactive terminal; Ctrl-C there stops the run as INT does.
void Harness::TakeLiveKeys() {
    std::vector<int> keys;
    if (!options_.live->ReadKeys(&keys)) StopBySignal(SIGINT);
    for (int key : keys) {
        if (!stopped_) PressInTurn(key);
    }
}

// Reads what the program printed; false once its console is closed.
bool Harness::ReadConsole(int fd) {
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) OnConsole(buf, static_cast<size_t>(got));
    return got > 0 || (got < 0 && errno == EINTR);
}

// Takes one message of the program's event channel; false once the channel is closed.
bool Harness::ReadEventMessage() {
    char buf[65536];
    ssize_t got = recv(eventFd_, buf, sizeof buf, 0);
    if (got > 0) OnEventMessage(std::string(buf, static_cast<size_t>(got)));
    return got > 0 || (got < 0 && errno == EINTR);
}

// Carries out the scheduled key bytes and prompt conditions that are due, in time order.
void Harness::RunDueScheduled(double now) {
    std::vector<Scheduled> dueNow;
    for (auto it = scheduled_.begin(); it != scheduled_.end();) {
        if (it->at <= now) {
            dueNow.push_back(*it);
            it = scheduled_.erase(it);
        } else {
            ++it;
        }
    }
    std::stable_sort(dueNow.begin(), dueNow.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
    for (const Scheduled& s : dueNow) {
        if (s.kind == Scheduled::kKeyByte) WriteKey(s.byte);
        if (s.kind == Scheduled::kFireEvent && promptArmed_) Fire();
    }
}

// Until the program's console and event channel are both closed: its output, its events, the serial line,
// TERM and INT, the terminal's keys, the scenario's lines and the time limit.
void Harness::Watch(int consoleFd) {
    bool consoleOpen = true, eventsOpen = true;
    CheckTimedEvents();
    while (consoleOpen || eventsOpen) {
        struct pollfd fds[5] = {{consoleOpen ? consoleFd : -1, POLLIN, 0},
                                {eventsOpen ? eventFd_ : -1, POLLIN, 0},
                                {serialMaster_, POLLIN, 0},
                                {g_stopPipe[0], POLLIN, 0},
                                {options_.live && !stopped_ ? options_.live->InputFd() : -1, POLLIN, 0}};
        int n = poll(fds, 5, PollTimeoutMs());
        if (n < 0 && errno != EINTR) break;
        if (fds[3].revents) {
            char drain[16];
            while (read(g_stopPipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (g_stopSignal) StopBySignal(g_stopSignal);
        if (fds[4].revents) TakeLiveKeys();
        if (fds[0].revents) consoleOpen = ReadConsole(consoleFd);
        if (fds[1].revents) eventsOpen = ReadEventMessage();
        if (fds[2].revents & POLLIN) OnSerialBytes();
        double now = Now();
        RunDueScheduled(now);
        CheckTimedEvents();
        if (now >= options_.limitSeconds && !stopped_) {
            Stop();
            SetFinal(now, "{\"t\":" + std::to_string(now) + ",\"kind\":\"timeout\",\"limit\":true}",
                     kSimTimeout);
        }
    }
}

// After the program has gone: its final event when it left none, the event lines that never fired (the
// first of them held up the rest), and the status of an update that failed.
void Harness::Finish() {
    if (!consoleBuffer_.empty()) OnConsoleLine(consoleBuffer_);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    if (final_.empty()) {
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        double t = Now();
        char line[128];
        std::snprintf(line, sizeof line, "{\"t\":%.6f,\"kind\":\"exit\",\"status\":%d}", t, code);
        SetFinal(t, line, kSimExited);
    }
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGINT, &oldInt_, nullptr);
    for (size_t i = nextEvent_; i < scenario_.events.size(); ++i) {
        const EventLine& e = scenario_.events[i];
        Record(finalT_, "unfired",
               "\"line\":" + std::to_string(e.lineNumber) + ",\"text\":" + JsonString(Trimmed(e.text)) +
                   ",\"waited\":" + (i == nextEvent_ ? "true" : "false"));
    }
    // A run that ended as it should (a restart or a hand-over) after the player said the update failed.
    if (!failure_.empty() && (finalStatus_ == kSimRestart || finalStatus_ == kSimHandOver))
        finalStatus_ = kSimUpdateFailed;
    if (options_.live) options_.live->OnEnd(final_);
}

int Harness::Run(std::string* error) {
    int events[2];
    int console[2];
    if (!MakeChannels(events, console, error)) return kSimUsage;
    reports_ = scenario_.picReports;
    if (reports_.empty() && !scenario_.picSilent)
        reports_.push_back({10, 100, 1});  // the usual voltage report
    reportSent_.assign(reports_.size(), false);
    if (!StartProgram(events, console, error)) return kSimUsage;
    Watch(console[0]);
    Finish();
    for (int fd : {serialMaster_, kbMaster_, serialSlave_, kbSlave_, eventFd_, console[0]}) close(fd);
    if (!WriteOutputs(error)) return kSimUsage;
    return finalStatus_;
}

void Harness::Summarise(RunSummary* summary) const {
    summary->finalEvent = final_;
    summary->failure = failure_;
    for (const auto& l : lines_) {
        std::string kind = Field(l.second, "kind");
        if (kind == "unfired") {
            summary->unfired.push_back("line " + Field(l.second, "line") + ": " + Field(l.second, "text"));
        } else if (kind == "prompt") {
            summary->prompts.push_back(BaseName(Field(l.second, "path")));
        } else if (kind == "flash-write") {
            std::string device = Field(l.second, "device");
            auto it = std::find_if(summary->written.begin(), summary->written.end(),
                                   [&](const RunSummary::Written& w) { return w.device == device; });
            if (it == summary->written.end()) {
                summary->written.push_back({device, 0, 0});
                it = summary->written.end() - 1;
            }
            ++it->blocks;
            it->bytes += std::atol(Field(l.second, "length").c_str());
        }
    }
}

}  // namespace

int RunSimulation(const RunOptions& options, const Scenario& scenario, std::string* error,
                  RunSummary* summary) {
    Harness harness(options, scenario);
    int status = harness.Run(error);
    if (summary) harness.Summarise(summary);
    return status;
}

}  // namespace sim
