// The ending paths of a run (restart, hand-over) and the heartbeat thread.
#include "startup/ending.h"

#include <pthread.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "common/service_threads.h"
#include "keypad/keypad.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "startup/signals.h"

namespace {
constexpr int kRestartCommand = 0x01234567;  // LINUX_REBOOT_CMD_RESTART
constexpr uint64_t kPollUs = 20000;
// Waiting for the last prompts ends when the sound output has made no progress for this long, so that a
// missing or stuck sound device cannot hold the device back from its restart for ever.
constexpr uint64_t kStallUs = 10000000;

// Set by the first ending path that starts; a second one (a signal during the restart, or the restart
// during a hand-over) then leaves the run to it.
std::atomic<bool> g_ending{false};

char g_lpn1[] = "lpn1";
char g_noAutorun[] = "-noautorun";
char g_closeFds[] = "-closefds";
char g_shutdown[] = "-shutdown";
char g_quenda[] = "-quenda";

void* Heartbeat_task(void*) {
    for (;;) {
        SendPic(kPicHeartbeat);
        plat::SleepUs(1000000);
    }
}

// Lets everything queued be heard: polls every 20 ms until no prompt is pending.
void WaitPromptsPlayed() {
    uint64_t lastChange = plat::NowUs();
    int lastBlocks = AudioPending(kAudioQueuePrompts);
    while (PromptsPending() != 0) {
        plat::SleepUs(kPollUs);
        int blocks = AudioPending(kAudioQueuePrompts);
        uint64_t now = plat::NowUs();
        if (blocks != lastBlocks) {
            lastBlocks = blocks;
            lastChange = now;
        } else if (now - lastChange > kStallUs) {
            printf("Prompts not played out\n");
            return;
        }
    }
}
}  // namespace

char* const HandOverArgs[] = {g_lpn1, g_noAutorun, g_closeFds, g_shutdown, g_quenda, nullptr};

int StartHeartbeat() {
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, Heartbeat_task, nullptr);
    if (err == 0) {
        pthread_detach(thread);
        RegisterServiceThread(thread);
    }
    return err;
}

void ExitToPlayer(int) {
    bool idle = false;
    if (!g_ending.compare_exchange_strong(idle, true)) return;  // the run is already ending
    CloseKeypad();
    PlayMessage(Prompt::kRestarting, nullptr, kPromptKeep);
    WaitPromptsPlayed();
    plat::Sync();
    SendPic(kPicHeartbeat);
    printf("Heart before rebooting\n");
    StopServiceThreads();
    if (plat::GetParentPid() == 1) plat::Exit(kHandOverStatus);
    printf("reboot with shutdown\n");
    plat::Exec(PLAYER_APPLICATION, HandOverArgs);
    // The player application could not be started: the run goes on.
    ClearEndingRequested();
    g_ending.store(false);
}

void TermWarning(int) {
    PlayMessage(Prompt::kUpdateInProgress, nullptr, kPromptClear);
}

void RebootDevice() {
    for (bool idle = false; !g_ending.compare_exchange_strong(idle, true); idle = false)
        plat::SleepUs(kPollUs);
    CloseKeypad();
    PlayMessage(Prompt::kRestarting, nullptr, kPromptKeep);
    PlayMessage(Prompt::kRestartTone, nullptr, kPromptKeep);
    WaitPromptsPlayed();
    plat::Sync();
    SendPic(kPicHeartbeat);
    printf("Heart before rebooting\n");
    plat::Reboot(kRestartCommand);
    plat::Exit(0);
}
