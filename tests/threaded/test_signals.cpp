// The handled signals run their handler on the signal thread, never inside the interrupted thread.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/run_ending.h"
#include "startup/ending.h"
#include "startup/signals.h"

namespace {

std::mutex g_shared;  // a lock the interrupted thread holds while the signal arrives
std::atomic<int> g_handled{0};
std::atomic<bool> g_onOtherThread{false};
pthread_t g_interrupted;

void Handler(int sig) {
    std::lock_guard<std::mutex> lock(g_shared);  // would deadlock if run inside the interrupted thread
    g_onOtherThread.store(!pthread_equal(pthread_self(), g_interrupted));
    g_handled.store(sig);
}

bool WaitHandled(int sig) {
    for (int i = 0; i < 3000 && g_handled.load() != sig; ++i) usleep(1000);
    return g_handled.load() == sig;
}

class Signals : public ::testing::Test {
   protected:
    void SetUp() override {
        InstallSignalHandlers();
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGTERM}) SetSignalHandler(sig, Handler);
        ASSERT_EQ(StartSignalThread(), 0);
        g_handled.store(0);
    }
};

TEST_F(Signals, HandlerRunsOnTheSignalThreadWhileTheLockIsHeld) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        g_interrupted = pthread_self();
        {
            std::lock_guard<std::mutex> lock(g_shared);
            kill(getpid(), sig);  // to the process, as the system and the supervisor send it
            usleep(20000);
            EXPECT_EQ(g_handled.load(), 0) << "the handler ran while the lock was held";
        }
        EXPECT_TRUE(WaitHandled(sig)) << sig;
        EXPECT_TRUE(g_onOtherThread.load());
        g_handled.store(0);
    }
}

TEST_F(Signals, FaultingThreadIsParkedAndTheRunEndsElsewhere) {
    std::thread faulting([] {
        g_interrupted = pthread_self();
        raise(SIGSEGV);
    });
    EXPECT_TRUE(WaitHandled(SIGSEGV));
    EXPECT_TRUE(g_onOtherThread.load());
    faulting.detach();  // parked for good, as after a real fault; the process ends with the test
}

TEST_F(Signals, SwitchedHandlerTakesOver) {
    static std::atomic<int> warnings{0};
    SetSignalHandler(SIGTERM, [](int) { warnings.fetch_add(1); });
    // One at a time: a second signal sent while the first is still pending would be merged with it.
    kill(getpid(), SIGTERM);
    for (int i = 0; i < 3000 && warnings.load() < 1; ++i) usleep(1000);
    kill(getpid(), SIGTERM);
    for (int i = 0; i < 3000 && warnings.load() < 2; ++i) usleep(1000);
    EXPECT_EQ(warnings.load(), 2);
    EXPECT_EQ(g_handled.load(), 0);
}

bool Blocked(int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
}

// A thread stuck in the kernel (a flash fsync) would hold a stop signal the kernel gave it until it came
// back: from the signal threads' start on, only they take the stop signals; a fault stays with the thread
// that made it, and the player application is started with the stop signals back.
TEST_F(Signals, StopSignalsAreLeftToTheSignalThreads) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) EXPECT_TRUE(Blocked(sig)) << sig;
    EXPECT_FALSE(Blocked(SIGSEGV));
    bool inherited = false;
    std::thread([&inherited] { inherited = Blocked(SIGTERM) && !Blocked(SIGSEGV); }).join();
    EXPECT_TRUE(inherited);
    UnblockStopSignals();
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) EXPECT_FALSE(Blocked(sig)) << sig;
}

}  // namespace

namespace {

// A hand-over signal is remembered from the moment it arrives, before the signal thread runs it, so the
// update can refuse to start writing; a signal given a handler of its own is not, nor one that only warns
// at the update's step.
TEST(EndingRequest, RememberedAtArrival) {
    InstallSignalHandlers();  // every handled signal hands over; no signal thread runs in this test
    EXPECT_FALSE(EndingRequested());
    SetSignalHandler(SIGTERM, [](int) {});
    raise(SIGTERM);
    EXPECT_FALSE(EndingRequested());
    SetSignalHandler(SIGTERM, nullptr);
    raise(SIGTERM);
    EXPECT_TRUE(EndingRequested());
    // An ending that could not leave (the player application did not start) gives the run back.
    ASSERT_TRUE(BeginEnding());
    ReleaseEnding();
    EXPECT_FALSE(EndingRequested());
}

// Once the update has announced that it starts, TERM only warns; from the first flash write on, every stop
// signal only warns: a hand-over must never cut a partition.
TEST(EndingRequest, StopSignalsOnlyWarnFromTheirStepOfTheUpdate) {
    InstallSignalHandlers();  // no signal thread runs in this test
    struct Case {
        WarnStep step;
        int sig;
        bool handsOver;
    };
    const Case cases[] = {
        {WarnStep::kNone, SIGTERM, true},       {WarnStep::kNone, SIGHUP, true},
        {WarnStep::kCommitted, SIGTERM, false}, {WarnStep::kCommitted, SIGHUP, true},
        {WarnStep::kCommitted, SIGINT, true},   {WarnStep::kCommitted, SIGQUIT, true},
        {WarnStep::kWriting, SIGHUP, false},    {WarnStep::kWriting, SIGINT, false},
        {WarnStep::kWriting, SIGQUIT, false},   {WarnStep::kWriting, SIGTERM, false},
    };
    for (const Case& c : cases) {
        EnterWarnStep(c.step);
        raise(c.sig);
        EXPECT_EQ(EndingRequested(), c.handsOver)
            << "signal " << c.sig << " at step " << static_cast<int>(c.step);
        if (EndingRequested()) {
            ASSERT_TRUE(BeginEnding());
            ReleaseEnding();
        }
    }
    // The step never moves back.
    EnterWarnStep(WarnStep::kNone);
    EXPECT_EQ(CurrentWarnStep(), WarnStep::kWriting);
}

}  // namespace
