// Headless Chromium through the DevTools protocol on a pipe: messages are JSON texts ended by a NUL byte,
// written on the browser's descriptor 3 and read from its descriptor 4.
#include "tests/host/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

namespace devtools {

using nlohmann::json;

namespace {
// Await counts this from its own start and the destructor gives it once more for the exit, so a
// hanging browser costs a bounded time.
constexpr int kDeadlineMs = 20000;  // for any one answer of the browser

// Milliseconds of the steady clock, which a change of the system time does not move, so deadlines
// keep their length.
long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Each failure returns early and leaves session_ empty, which is how Started() reports it.
// Whatever descriptors or process exist by then are in the members, and the destructor releases
// them.
Browser::Browser(const std::string& profile) {
    int to[2], from[2];
    if (pipe(to) != 0) return;
    if (pipe(from) != 0) {
        close(to[0]);
        close(to[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The browser reads commands on 3 and answers on 4.
        int in = dup(to[0]), out = dup(from[1]);
        // The pipe ends may themselves sit on 3 or 4. Going through copies, filling 3 cannot
        // overwrite the end that has yet to go to 4.
        dup2(in, 3);
        dup2(out, 4);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The child inherits the parent's pipe ends too. If it kept the write end of its own
        // command pipe, it would not see end of file when the parent closes toBrowser_.
        for (int fd = 5; fd < 1024; ++fd) close(fd);
        std::string dir = "--user-data-dir=" + profile;
        execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--mute-audio", "--hide-scrollbars", "--remote-debugging-pipe", dir.c_str(),
               "about:blank", static_cast<char*>(nullptr));
        // Reached only when the exec fails. _exit skips the exit handlers and stream buffers
        // copied from the test process.
        _exit(127);
    }
    // With from[1] left open here, a read would not report end of file after the browser's death,
    // and a wait would run to its deadline.
    close(to[0]);
    close(from[1]);
    toBrowser_ = to[1];
    fromBrowser_ = from[0];
    if (pid_ < 0) return;
    // The first two commands go to the browser itself, hence the empty session. With flatten, the
    // page's messages travel on this same pipe and are told apart by a sessionId field.
    json target = Send("Target.createTarget", {{"url", "about:blank"}}, "");
    if (!target.is_object() || !target.contains("targetId")) return;
    json attached = Send("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, "");
    if (!attached.is_object() || !attached.contains("sessionId")) return;
    // Must be set before the first Call, which addresses its command with it.
    session_ = attached["sessionId"];
    Call("Page.enable");
    Call("Runtime.enable");
    // The page then acts as focused although no window has the focus, which key presses rely on.
    Call("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
}

// Asks the browser to close, ends its command pipe, then waits for the process so that no zombie
// stays behind.
Browser::~Browser() {
    if (toBrowser_ >= 0 && pid_ > 0) Send("Browser.close", json::object(), "");
    if (toBrowser_ >= 0) close(toBrowser_);
    if (pid_ > 0) {
        // A browser that does not leave within the deadline is killed.
        long long until = NowMs() + kDeadlineMs;
        int status = 0;
        // With WNOHANG, 0 means still running; the process id or an error ends the loop.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (NowMs() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(20000);
        }
    }
    if (fromBrowser_ >= 0) close(fromBrowser_);
}

// Takes one message per call. A read may bring several messages or a part of one; what follows the
// first NUL stays in buffer_ for the next call, which looks there before it polls.
bool Browser::ReadMessage(json* message, int timeoutMs) {
    long long until = NowMs() + timeoutMs;
    for (;;) {
        size_t end = buffer_.find('\0');
        if (end != std::string::npos) {
            *message = json::parse(buffer_.substr(0, end), nullptr, false);
            // Text that is not JSON becomes a discarded value instead of an exception and still
            // returns true; the match in Send passes over it, as it is no object.
            buffer_.erase(0, end + 1);
            return true;
        }
        // Worked out anew in each round, so that interrupted calls and partial messages do not
        // extend the wait.
        long long left = until - NowMs();
        if (left <= 0) return false;
        pollfd p{fromBrowser_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // 0 is end of file: the browser has gone, and waiting longer would bring nothing.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Messages that do not match, such as events, are dropped. All of them share one deadline, so a
// steady stream of events cannot hold the wait open.
template <typename Match>
json Browser::Await(Match match) {
    long long until = NowMs() + kDeadlineMs;
    json message;
    while (NowMs() < until) {
        if (!ReadMessage(&message, static_cast<int>(until - NowMs()))) break;
        if (match(message)) return message;
    }
    error_ = "no answer from the browser in time";
    return nullptr;
}

json Browser::Send(const std::string& method, const json& params, const std::string& session) {
    // Ids are not reused, so a late answer to a command that timed out is not taken for the answer
    // to this one.
    int id = nextId_++;
    json command = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) command["sessionId"] = session;
    // dump() writes a NUL inside a string as an escape, so the only NUL byte is the one that ends
    // the message.
    std::string text = command.dump() + std::string(1, '\0');
    // A write to a pipe may take only part of the text; the loop goes on from there.
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(toBrowser_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = "cannot write to the browser";
            return nullptr;
        }
        at += static_cast<size_t>(n);
    }
    // Events carry no id and count as -1, which no command has, since ids start at 1.
    json answer = Await([id](const json& m) { return m.is_object() && m.value("id", -1) == id; });
    if (answer.is_null()) return nullptr;
    if (answer.contains("error")) {
        error_ = method + ": " + answer["error"].dump();
        return nullptr;
    }
    // An answer without a result becomes an empty object, because callers read null as failure.
    return answer.value("result", json::object());
}

json Browser::Call(const std::string& method, const json& params) {
    return Send(method, params, session_);
}

// The size is set first, so that the page is laid out for it from the start.
bool Browser::Open(const std::string& url, int width, int height) {
    if (!Resize(width, height)) return false;
    if (Call("Page.navigate", {{"url", url}}).is_null()) return false;
    // Page.navigate answers before the page has loaded. The script covers both orders: load
    // already over, or still to come.
    json loaded = Evaluate(
        "new Promise(done=>{if(document.readyState==='complete')done(true);"
        "else addEventListener('load',()=>done(true));})");
    return loaded == true;
}

bool Browser::Resize(int width, int height) {
    return !Call("Emulation.setDeviceMetricsOverride",
                 {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}})
                .is_null();
}

// Null is also the value of an expression that gives null or undefined; error_ is not touched in
// that case.
json Browser::Evaluate(const std::string& expression) {
    json r = Call("Runtime.evaluate",
                  {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (r.is_null()) return nullptr;
    // A script that throws is still a successful command; the exception is only told in its
    // result.
    if (r.contains("exceptionDetails")) {
        error_ = "script: " + r["exceptionDetails"].dump();
        return nullptr;
    }
    return r["result"].value("value", json());
}

bool Browser::Press(const std::string& key) {
    // The virtual key codes of the keys a test presses.
    int code = key == "Tab" ? 9 : key == "Enter" ? 13 : key == " " ? 32 : 0;
    json down = {{"type", "rawKeyDown"},
                 {"key", key},
                 {"code", key == " " ? "Space" : key},
                 {"windowsVirtualKeyCode", code}};
    if (Call("Input.dispatchKeyEvent", down).is_null()) return false;
    // The char event carries the text a key types. Tab types none and gets only down and up.
    if (key == "Enter" || key == " ") {
        json typed = {{"type", "char"}, {"key", key}, {"text", key == "Enter" ? "\r" : " "}};
        if (Call("Input.dispatchKeyEvent", typed).is_null()) return false;
    }
    down["type"] = "keyUp";
    return !Call("Input.dispatchKeyEvent", down).is_null();
}

bool Browser::Screenshot(const std::string& path) {
    json shot = Call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    if (shot.is_null() || !shot.contains("data")) return false;
    std::ofstream out(path, std::ios::binary);
    out << Base64Decode(shot["data"]);
    return static_cast<bool>(out);
}

// Collects six bits per character and gives out a byte whenever eight are there. For "TWFu", T is
// 19 and W is 22: 19 * 64 + 22 = 1238 in 12 bits, whose top eight are 77, "M"; four bits wait for
// F.
std::string Base64Decode(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        // Padding and line breaks are skipped; fewer than eight bits left at the end are dropped.
        if (v < 0) continue;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace devtools
