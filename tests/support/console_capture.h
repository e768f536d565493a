// Test support: captures what the code under test prints on standard output, and a pseudo-terminal
// standing for a device line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace testsupport {

class ConsoleCapture {
   public:
    ConsoleCapture() {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (pipe2(pipe_, O_NONBLOCK) == 0) dup2(pipe_[1], STDOUT_FILENO);
        setvbuf(stdout, nullptr, _IONBF, 0);
    }
    ~ConsoleCapture() {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(pipe_[0]);
        close(pipe_[1]);
    }
    // Everything printed so far.
    const std::string& Text() {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipe_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
        return text_;
    }
    // Waits (real time) until the text has been printed; false on time-out.
    bool WaitFor(const std::string& needle, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Text().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    size_t Count(const std::string& needle) {
        size_t count = 0;
        const std::string& t = Text();
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++count;
        return count;
    }

   private:
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
    std::string text_;
};

// A pseudo-terminal: the code under test opens `slave`, the test talks through `master`.
struct Pty {
    int master = -1;
    int keep = -1;  // the test's own open of the far end, so the line never hangs up between opens
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0) return;
        slave = name;
        keep = open(name, O_RDWR | O_NOCTTY);
        struct termios raw;
        if (keep >= 0 && tcgetattr(keep, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(keep, TCSANOW, &raw);
        }
    }
    ~Pty() {
        if (keep >= 0) close(keep);
        if (master >= 0) close(master);
    }
    void Send(std::initializer_list<unsigned char> bytes) const {
        for (unsigned char b : bytes) {
            if (write(master, &b, 1) != 1) return;
        }
    }
    // Reads what arrived within `ms` milliseconds (real time).
    std::string Receive(int ms) const {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return got;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
    }
};

}  // namespace testsupport
