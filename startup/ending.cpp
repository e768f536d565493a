// The ending paths of a run (restart, hand-over) and the heartbeat thread.
#include "startup/ending.h"

#include <pthread.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "audio/sound_wait.h"
#include "common/run_ending.h"
#include "common/service_threads.h"
#include "keypad/keypad.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "startup/signals.h"

namespace {
constexpr int kRestartCommand = 0x01234567;  // LINUX_REBOOT_CMD_RESTART
constexpr uint64_t kPollUs = 20000;
constexpr uint64_t kDrainPollUs = 5000;
// The wait for the last prompts gives up sooner than the update's: a prompt or sound thread stopped by a
// fault must not hold the ending back. A prompt that plays hands the device a block every few milliseconds.
constexpr uint64_t kStallUs = 1500000;

char g_lpn1[] = "lpn1";
char g_noAutorun[] = "-noautorun";
char g_closeFds[] = "-closefds";
char g_shutdown[] = "-shutdown";
char g_quenda[] = "-quenda";

void* Heartbeat_task(void*) {
    while (!ServiceThreadsStopped()) {
        SendPic(kPicHeartbeat);
        plat::SleepUs(1000000);
    }
    return nullptr;
}

// Lets everything queued be heard: the prompts, then what the device still holds of them (once a whole
// buffer more has been handed to the device, it has played everything before).
void WaitPromptsPlayed() {
    if (!WaitWhileSoundMoves([] { return PromptsPending() == 0; }, kAudioQueuePrompts, kPollUs, kStallUs)) {
        EndingConsole("Prompts not played out");
        return;
    }
    int buffer = AudioDeviceBuffer();
    if (buffer <= 0) return;
    uint64_t target = AudioBytesWritten() + static_cast<uint64_t>(buffer);
    if (!WaitWhileSoundMoves([target] { return AudioBytesWritten() >= target; }, kAnyAudioQueue, kDrainPollUs,
                             kStallUs))
        EndingConsole("Sound output stalled");
}

// The goodbye of both endings: no more ticks or keys, the last words queued and heard, the flash synced and
// the co-processor told the device is alive until the very end.
void SayGoodbye(void (*queueLastWords)()) {
    StopStillWorkingTicks();
    CloseKeypad();
    queueLastWords();
    WaitPromptsPlayed();
    plat::Sync();
    SendPic(kPicHeartbeat);
    EndingConsole("Heart before rebooting");
}

void QueueHandOverWords() {
    PlayMessage(Prompt::kRestarting, nullptr, kPromptKeep);
}

void QueueRestartWords() {
    // A restart taken over from a thread stopped by a fault does not say its prompts twice.
    static std::atomic<bool> queued{false};
    if (!queued.exchange(true)) {
        PlayMessage(Prompt::kRestarting, nullptr, kPromptKeep);
        PlayMessage(Prompt::kRestartTone, nullptr, kPromptKeep);
    }
}

// The ending is this thread's from here on; another ending under way is left to finish the run (should
// it give the run back, this one goes on).
void TakeEnding() {
    if (RunsEnding()) return;
    do {
        ParkIfEnding();
    } while (!BeginEnding());
}

// A signal that comes while the run is already ending is told and left to that ending.
void Superseded(int sig) {
    char line[64];
    snprintf(line, sizeof line, "Signal %d: the run is already ending", sig);
    EndingConsole(line);
}
}  // namespace

char* const HandOverArgs[] = {g_lpn1, g_noAutorun, g_closeFds, g_shutdown, g_quenda, nullptr};

int StartHeartbeat() {
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, Heartbeat_task, nullptr);
    if (err == 0) {
        pthread_detach(thread);
        RegisterServiceThread(nullptr);  // it looks once a second
    }
    return err;
}

void ExitToPlayer(int sig) {
    if (!BeginEnding()) {
        Superseded(sig);
        return;
    }
    SayGoodbye(QueueHandOverWords);
    StopServiceThreads();
    if (plat::GetParentPid() == 1) plat::Exit(kHandOverStatus);
    EndingConsole("reboot with shutdown");
    UnblockStopSignals();
    plat::Exec(PLAYER_APPLICATION, HandOverArgs);
    // The player application could not be started: the keypad and the service threads are gone, so the
    // run cannot go back to a question or write on without voice and keys. Nothing more is said.
    EndingConsole(PLAYER_APPLICATION ": could not be started");
    RestartNow();
}

[[noreturn]] void RestartNow() {
    EnterPhase(RunPhase::kDone);
    plat::Sync();
    EndingConsole("Restart");
    plat::Reboot(kRestartCommand);
    plat::Exit(0);
}

void FaultAfterDialogue(bool workStopped, bool whileWriting) {
    if (!workStopped) {
        // The writing, or the run's end, goes on in its own thread.
        if (whileWriting) {
            EndingConsole("Fault: the writing goes on");
            PlayMessage(Prompt::kUpdateInProgress, nullptr, kPromptClear);
        } else {
            EndingConsole("Fault: the run goes on to its restart");
        }
        return;
    }
    // The writer was stopped where it stood: no more is written, the failure is told, and the device
    // restarts. The thread finishing the run was stopped: this one finishes the restart.
    EnterPhase(RunPhase::kDone);
    if (whileWriting) {
        EndingConsole("Fault: the writing stopped");
        StopStillWorkingTicks();
        PlayMessage(Prompt::kFlashError, nullptr, kPromptClear);
    }
    RebootDevice();
}

void TermWarning(int sig) {
    if (EndingBegun() || EndingRequested() || CurrentPhase() == RunPhase::kDone) {
        Superseded(sig);
        return;
    }
    PlayMessage(Prompt::kUpdateInProgress, nullptr, kPromptClear);
}

void RebootDevice() {
    EnterPhase(RunPhase::kDone);
    TakeEnding();
    EnterPhase(RunPhase::kDone);  // this thread finishes the run: a fault of it leaves that to another
    SayGoodbye(QueueRestartWords);
    plat::Reboot(kRestartCommand);
    plat::Exit(0);
}
