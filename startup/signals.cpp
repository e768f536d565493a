#include "startup/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

#include "startup/ending.h"

namespace {

constexpr int kHandled[] = {SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGTERM};
constexpr int kMaxSignal = 32;

int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_forwardTo{0};
std::atomic<void (*)(int)> g_handlers[kMaxSignal];
std::atomic<bool> g_endingRequested{false};
std::atomic<unsigned> g_taken{0};
std::atomic<unsigned> g_handled{0};

// Runs inside whatever thread the signal interrupted: async-signal-safe calls only.
void OnSignal(int sig) {
    int saved = errno;
    int worker = g_forwardTo.load();
    if (worker > 0) {
        kill(worker, sig);
    } else {
        if (sig > 0 && sig < kMaxSignal && g_handlers[sig].load() == ExitToPlayer)
            g_endingRequested.store(true);
        g_taken.fetch_add(1);
        unsigned char byte = static_cast<unsigned char>(sig);
        if (write(g_signalPipe[1], &byte, 1) != 1) {
            // the pipe holds far more pending signals than can ever arrive; nothing to do
        }
        if (sig == SIGSEGV) {
            // The faulting thread cannot go on; it waits here while the signal thread ends the run.
            for (;;) pause();
        }
    }
    errno = saved;
}

void* SignalThread(void*) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = read(g_signalPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return nullptr;
        int sig = byte;
        if (sig > 0 && sig < kMaxSignal) {
            void (*handler)(int) = g_handlers[sig].load();
            if (handler) handler(sig);
        }
        g_handled.fetch_add(1);
    }
}

}  // namespace

void SetSignalHandler(int sig, void (*handler)(int)) {
    if (sig > 0 && sig < kMaxSignal) g_handlers[sig].store(handler);
}

void InstallSignalHandlers() {
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : kHandled) {
        SetSignalHandler(sig, ExitToPlayer);
        sigaction(sig, &action, nullptr);
    }
}

bool EndingRequested() {
    return g_endingRequested.load();
}
void ClearEndingRequested() {
    g_endingRequested.store(false);
}

unsigned SignalsTaken() {
    return g_taken.load();
}
unsigned SignalsHandled() {
    return g_handled.load();
}

void ForwardSignalsTo(int workerPid) {
    g_forwardTo.store(workerPid);
}

int StartSignalThread() {
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, SignalThread, nullptr);
    if (err == 0) pthread_detach(thread);
    return err;
}
