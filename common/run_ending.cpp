/*
 * Holds the state of a run's end in atomics shared by the whole process, so that threads and
 * signal handlers can use it without a lock. A request or a claim makes ParkIfEnding hold each
 * thread except the one whose BeginEnding succeeded, until ReleaseEnding clears both. A request
 * alone exempts nobody, so the thread that is to run the ending must claim it before it reaches a
 * parking point. Phase and warning step are separate values that only rise.
 */
#include "common/run_ending.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr uint64_t kParkPollUs = 20000;

std::atomic<bool> g_requested{false};
std::atomic<bool> g_begun{false};
std::atomic<bool> g_fault{false};
std::atomic<int> g_phase{static_cast<int>(RunPhase::kDialogue)};
// No thread has the id 0, so OwnsPhase is false everywhere until the first EnterPhase.
std::atomic<long> g_phaseOwner{0};
std::atomic<int> g_warnStep{static_cast<int>(WarnStep::kNone)};
std::atomic<unsigned> g_taken{0};
std::atomic<unsigned> g_handled{0};
constexpr uint64_t kHandlerWaitUs = 1000000;
constexpr uint64_t kHandlerPollUs = 10000;

long ThreadId() {
    return static_cast<long>(syscall(SYS_gettid));
}
// Which thread runs the ending: set before the claim is visible to the others' checks of RunsEnding.
thread_local bool t_runsEnding = false;
}  // namespace

void RequestEnding() {
    g_requested.store(true);
}

bool EndingRequested() {
    return g_requested.load();
}

bool BeginEnding() {
    bool idle = false;
    // The exchange lets exactly one of several simultaneous callers through.
    if (!g_begun.compare_exchange_strong(idle, true)) return false;
    t_runsEnding = true;
    return true;
}

bool EndingBegun() {
    return g_begun.load();
}

bool RunsEnding() {
    return t_runsEnding;
}

void ParkIfEnding() {
    while ((g_begun.load() || g_requested.load()) && !t_runsEnding) plat::SleepUs(kParkPollUs);
}

void ReleaseEnding() {
    // A thread that did not claim the ending cannot release it.
    if (!t_runsEnding) return;
    t_runsEnding = false;
    g_requested.store(false);
    // The claim is dropped last, so no other thread can begin an ending while the request is still
    // being cleared.
    g_begun.store(false);
}

void EnterPhase(RunPhase phase) {
    int wanted = static_cast<int>(phase);
    int now = g_phase.load();
    // A failed exchange reloads `now`, so the loop also stops when another thread has moved the
    // phase as far or further.
    while (now < wanted && !g_phase.compare_exchange_weak(now, wanted)) {
    }
    // Entering the current phase again still takes ownership, but a late kWriting (1) after kDone
    // (2) changes neither phase nor owner.
    if (now <= wanted) g_phaseOwner.store(ThreadId());
}

RunPhase CurrentPhase() {
    return static_cast<RunPhase>(g_phase.load());
}

bool OwnsPhase() {
    return g_phaseOwner.load() == ThreadId();
}

void EnterWarnStep(WarnStep step) {
    int wanted = static_cast<int>(step);
    int now = g_warnStep.load();
    while (now < wanted && !g_warnStep.compare_exchange_weak(now, wanted)) {
    }
}

WarnStep CurrentWarnStep() {
    return static_cast<WarnStep>(g_warnStep.load());
}

void NoteSignalTaken() {
    g_taken.fetch_add(1);
}
void NoteSignalHandled() {
    g_handled.fetch_add(1);
}
unsigned SignalsTaken() {
    return g_taken.load();
}
unsigned SignalsHandled() {
    return g_handled.load();
}

bool SignalWaiting() {
    sigset_t pending;
    // If the pending set cannot be read, nothing counts as waiting, so the caller is not held up.
    if (sigpending(&pending) != 0) return false;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&pending, sig) == 1) return true;
    return false;
}

void WaitForSignalHandlers() {
    uint64_t start = plat::NowUs();
    // The signed difference survives a wrap of the counters: 0 taken and 4294967295 handled still
    // gives 1 outstanding.
    while ((SignalWaiting() || static_cast<int>(SignalsTaken() - SignalsHandled()) > 0) &&
           plat::NowUs() - start < kHandlerWaitUs)
        plat::SleepUs(kHandlerPollUs);
}

void NoteFault() {
    g_fault.store(true);
}

bool FaultTaken() {
    return g_fault.load();
}

void EndingConsole(const char* text) {
    char line[256];
    // At most 255 characters are kept, which leaves the last byte for the newline.
    size_t n = strnlen(text, sizeof line - 1);
    std::memcpy(line, text, n);
    line[n++] = '\n';
    for (size_t done = 0; done < n;) {
        // A write may accept only part of the line, so the rest is offered again.
        ssize_t got = write(STDOUT_FILENO, line + done, n - done);
        if (got <= 0) return;
        done += static_cast<size_t>(got);
    }
}
