// Start-up: supervisor and worker, the services in their order, the banner, and one mode of work.
#include "startup/updater_main.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "audio/volume.h"
#include "common/run_ending.h"
#include "keypad/keypad.h"
#include "media/media.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "startup/ending.h"
#include "startup/signals.h"
#include "update/update.h"

namespace {
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 12;
constexpr int kStartVolume = 70;
constexpr int kImageFolderSize = 64;

// The supervisor only waits; a worker asking for the hand-over makes it become the player application.
[[noreturn]] void Supervise(int worker) {
    ForwardSignalsTo(worker);
    printf("Parent=%d\n", plat::GetPid());
    int status = 0;
    int got;
    do {
        got = plat::WaitPid(worker, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == worker && WIFEXITED(status) && WEXITSTATUS(status) == kHandOverStatus) {
        printf("reboot with shutdown\n");
        plat::Exec(PLAYER_APPLICATION, HandOverArgs);
        printf(PLAYER_APPLICATION ": could not be started\n");
    }
    // Process 1 never exits (the kernel would stop with it): whatever ended the worker (its own restart
    // that did not happen, an exit, the OOM killer) or the player application that could not be started,
    // the device restarts.
    fflush(stdout);
    RestartNow();
}
}  // namespace

int UpdaterMain(int argc, char** argv) {
    const char* model = argc > 0 && argv[0] ? argv[0] : "";
    plat::Chdir(UPDATE_FOLDER);
    InstallSignalHandlers();

    if (plat::GetPid() == 1) {
        int pid = plat::Fork();
        if (pid < 0) {
            printf("fork(): %s\n", strerror(errno));
            plat::Exit(-1);
        }
        if (pid > 0) Supervise(pid);
        printf("Main Child=%d\n", plat::GetPid());
    }

    plat::NoteThread("main");
    StartSignalThread();
    InitAudio();
    InitMessages();
    InitVolume(kStartVolume);
    InitPic();
    StartHeartbeat();

    int kb = plat::Open("/dev/kb", O_RDONLY);
    printf("Starting program...6\n");
    if (kb < 0) {
        printf("Open Keyboard: %s\n", strerror(errno));
        ParkIfEnding();  // a hand-over already under way is left to finish the run
        plat::Exit(-1);
    }
    InitKeypad(kb);
    printf("SetKeyboard (%i)\n", kb);
    plat::SleepUs(200000);

    printf("\nUpdate, version %i.%i", kVersionMajor, kVersionMinor);
    printf(" (c) the player's maker\n\n");
    for (int i = 0; i < argc; ++i) printf("-%s\n", argv[i] ? argv[i] : "");

    if (InitCD(&g_update, UPDATE_FOLDER, model) != -1) {
        if (g_update.erase == 1) {
            ConfirmErase();
        } else if (g_update.serialOnly == 1) {
            RunUpdate("");
        } else {
            PlayNumberedPrompt(250, kPromptClear);
            PlayMessage(Prompt::kWelcome, g_update.language, kPromptKeep);
            PlayMessage(Prompt::kDiscFound, g_update.language, kPromptKeep);
            if (WaitForUpdateReady() != 0) {
                printf("Update version...\n");
                char imageFolder[kImageFolderSize];
                ImageFolderPath(imageFolder, sizeof imageFolder, UPDATE_FOLDER, g_update.model,
                                g_update.language);
                if (RunUpdate(imageFolder) != kUpdateComplete)
                    PlayMessage(Prompt::kUpdateFailed, g_update.language, kPromptKeep);
            }
        }
    }
    RebootDevice();
}
