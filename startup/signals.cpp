#include "startup/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

#include <cstdio>

#include "common/run_ending.h"
#include "platform/platform.h"
#include "startup/ending.h"

namespace {

constexpr int kHandled[] = {SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGTERM};
// The signals that ask the run to stop or warn. Only the signal threads take them: a thread stuck in the
// kernel (the flash's fsync) would hold them until it came back. A fault (SEGV) stays with its thread.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int kMaxSignal = 32;

int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_forwardTo{0};
// What a stop signal does at each step of the update: it hands the device over in the dialogue, and from
// its step on it only warns that the update is in progress. TERM warns as soon as the update has announced
// that it starts; the others from the first flash write on.
struct StopSignalRule {
    int sig;
    WarnStep warnsFrom;
};
constexpr StopSignalRule kStopSignalRules[] = {
    {SIGTERM, WarnStep::kCommitted},
    {SIGHUP, WarnStep::kWriting},
    {SIGINT, WarnStep::kWriting},
    {SIGQUIT, WarnStep::kWriting},
};

// Async-signal-safe: whether `sig` only warns now.
bool WarnsNow(int sig) {
    WarnStep step = CurrentWarnStep();
    for (const StopSignalRule& rule : kStopSignalRules)
        if (rule.sig == sig) return static_cast<int>(step) >= static_cast<int>(rule.warnsFrom);
    return false;
}

// A handler put in place of the rules (by a test); none: the rules above decide.
std::atomic<void (*)(int)> g_handlers[kMaxSignal];
// Set on a pipe byte when the signal was a hand-over as it arrived: the hand-over it is, even if the
// update has moved on since.
constexpr unsigned char kHandOverChosen = 0x80;
// Set on the byte of a fault once the dialogue is over, when it stopped the thread that was doing the work
// (the writer, or the thread finishing the run).
constexpr unsigned char kWorkStopped = 0x40;
// Set on the byte of a fault taken while flash was written.
constexpr unsigned char kWhileWriting = 0x20;
constexpr unsigned char kSignalBits = 0x1F;
// A fault before a signal thread runs has nobody to end the run: the worker leaves at once (its
// supervisor, as process 1, then restarts the device).
std::atomic<bool> g_threadRuns{false};
constexpr int kFaultExitStatus = 128 + SIGSEGV;

// Runs inside whatever thread the signal interrupted: async-signal-safe calls only.
void OnSignal(int sig) {
    int saved = errno;
    int worker = g_forwardTo.load();
    if (worker > 0) {
        kill(worker, sig);
    } else {
        NoteSignalTaken();
        unsigned char byte = static_cast<unsigned char>(sig);
        bool dialogue = CurrentPhase() == RunPhase::kDialogue;
        bool replaced = sig > 0 && sig < kMaxSignal && g_handlers[sig].load() != nullptr;
        if (!replaced && dialogue && !WarnsNow(sig)) {
            RequestEnding();
            byte |= kHandOverChosen;
        }
        if (sig == SIGSEGV) {
            if (!g_threadRuns.load()) _exit(kFaultExitStatus);
            if (!dialogue && (OwnsPhase() || RunsEnding())) byte |= kWorkStopped;
            if (CurrentPhase() == RunPhase::kWriting) byte |= kWhileWriting;
            NoteFault();
            // An ending stopped by its own fault is given up, so that the next one can run in its place.
            ReleaseEnding();
        }
        if (write(g_signalPipe[1], &byte, 1) != 1) {
            // the pipe holds far more pending signals than can ever arrive; nothing to do
        }
        if (sig == SIGSEGV) {
            // The faulting thread cannot go on, whatever it holds: it waits here while another thread
            // ends the run (the second signal thread when the fault took the first one).
            for (;;) pause();
        }
    }
    errno = saved;
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

// Two threads take the signals from the pipe, so that a fault on one of them still ends the run.
void* SignalThread(void* arg) {
    UnblockStopSignals();
    g_threadRuns.store(true);
    if (arg != nullptr) plat::NoteThread("signals");
    for (;;) {
        // The thread waits in poll, not in the read: a signal arriving while it waits is then handled there
        // at once by every runtime, including ThreadSanitizer's, which defers a signal that comes during a
        // read until the read returns (and this read would only return once the signal was handled).
        struct pollfd ready = {g_signalPipe[0], POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
        unsigned char byte = 0;
        ssize_t got = read(g_signalPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return nullptr;
        int sig = byte & kSignalBits;
        if (sig == SIGSEGV && !(byte & kHandOverChosen) && CurrentPhase() != RunPhase::kDialogue) {
            FaultAfterDialogue((byte & kWorkStopped) != 0, (byte & kWhileWriting) != 0);
        } else if (sig > 0 && sig < kMaxSignal) {
            void (*handler)(int) = g_handlers[sig].load();
            bool handOver = (byte & kHandOverChosen) != 0;
            if (!handOver && handler) {
                handler(sig);
            } else if (!handOver && WarnsNow(sig)) {
                TermWarning(sig);
            } else {
                // A hand-over chosen as the signal arrived, or a hand-over signal that came once the dialogue
                // was over (the run is already ending: the ending says so).
                ExitToPlayer(sig);
            }
        }
        NoteSignalHandled();
    }
}

}  // namespace

void SetSignalHandler(int sig, void (*handler)(int)) {
    if (sig > 0 && sig < kMaxSignal) g_handlers[sig].store(handler);
}

void InstallSignalHandlers() {
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
    // A handler never blocks on a full pipe.
    if (g_signalPipe[1] >= 0) fcntl(g_signalPipe[1], F_SETFL, fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : kHandled) {
        SetSignalHandler(sig, nullptr);
        sigaction(sig, &action, nullptr);
    }
}

void ForwardSignalsTo(int workerPid) {
    g_forwardTo.store(workerPid);
}

void UnblockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int StartSignalThread() {
    // Every thread started from here on (this one's children inherit its mask) leaves the stop signals to
    // the signal threads.
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    static int first = 1;
    int started = 0;
    for (void* role : {static_cast<void*>(&first), static_cast<void*>(nullptr)}) {
        pthread_t thread;
        int err = pthread_create(&thread, nullptr, SignalThread, role);
        if (err != 0) {
            if (started == 0) UnblockStopSignals();  // nobody else would ever take them
            return err;
        }
        pthread_detach(thread);
        ++started;
    }
    return 0;
}
