// The update sequence: co-processor wait, version announcement and confirmation, identity, readiness
// wait, the partitions in their order, and the announcement of success.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "keypad/keypad.h"
#include "media/media.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "startup/ending.h"
#include "startup/signals.h"
#include "update/answer_keys.h"
#include "update/drain.h"
#include "update/update.h"

namespace {
constexpr int kPicChecks = 10;
constexpr uint64_t kPicWaitUs = 500000;
constexpr uint64_t kPromptPollUs = 10000;
constexpr size_t kPathSize = 64;

// One flash partition in the order of writing.
struct PartitionRow {
    const char* image;  // file name in the image folder (null: the root image, found by ImagePath)
    const char* device;
    const char* name;
    const char* noImage;     // printed when the image is missing
    const char* noDevice;    // printed when the device cannot be opened (%s: the device)
    const char* afterOpen;   // printed right after the attempt to open the image, or null
    const char* mountPoint;  // unmounted before writing, or null
    const char* done;        // printed after success, or null
};

const PartitionRow kPartitions[] = {
    {"flh0", "/dev/flh0", "Loader", "Pas de loader a updater\n", "Erreur ouverture de flash\n", nullptr,
     nullptr, "loader done\n"},
    {"flh1", "/dev/flh1", "Kernel", "Pas de Kernel a updater\n", "Erreur ouverture de flash\n", "UIMAGE 1\n",
     nullptr, "kernel\n"},
    {nullptr, "/dev/flh2", "Image", "Pas d'image a updater\n", "Erreur ouverture de flash\n", nullptr,
     nullptr, nullptr},
    {"flh4", "/dev/flh4", "Flh4", "Pas de recorder filesystem a updater\n", "Pas de device flh4\n",
     "FS: Audio Bookmarks\n", "/mnt/Bookmarks", nullptr},
    {"flh5", "/dev/flh5", "Flh5", "Pas de internal notes filesystem a updater\n", "Pas de device %s\n",
     "FS: Internal Notes\n", "/mnt/internal", nullptr},
};

// Builds "folder/name"; false when it does not fit.
bool JoinPath(char* out, const char* folder, const char* name, const char* suffix = "") {
    int n = snprintf(out, kPathSize, "%s/%s%s", folder, name, suffix);
    return n > 0 && static_cast<size_t>(n) < kPathSize;
}

// The root image: "update.img" when present, otherwise the language's ".img".
bool ImagePath(char* out, const char* folder) {
    struct stat st;
    if (JoinPath(out, folder, "update.img") && plat::Stat(out, &st) == 0) return true;
    return JoinPath(out, folder, g_update.language, ".img");
}

bool WaitForPic() {
    for (int i = 0; i < kPicChecks; ++i) {
        if (PicReady.load() == 1) {
            printf("Pic Initialised\n");
            return true;
        }
        printf("Wait for pic\n");
        plat::SleepUs(kPicWaitUs);
    }
    return false;
}

// Asks whether an older version may be put on the device; true when confirmed.
bool ConfirmOlderVersion() {
    PlayMessage(Prompt::kDiscIsOlder, nullptr, kPromptKeep);
    PlayMessage(Prompt::kContinueQuestion, nullptr, kPromptKeep);
    PlayMessage(Prompt::kConfirmOrCancel, nullptr, kPromptKeep);
    for (;;) {
        KeyCode code = GetKey();
        if (IsCancelKey(code)) {
            PlayMessage(Prompt::kCancelled, nullptr, kPromptClear);
            return false;
        }
        if (IsConfirmKey(code)) return true;
        PlayMessage(Prompt::kWrongKey, nullptr, kPromptClear);
        PlayMessage(Prompt::kContinueQuestion, nullptr, kPromptKeep);
        PlayMessage(Prompt::kConfirmOrCancel, nullptr, kPromptKeep);
    }
}

// Completes a record read from the serial file with the two keypad entries; the mode to write with.
IdentityMode AskSerialNumbers(IdentityMode mode) {
    PlayMessage(Prompt::kEnterFourDigits, nullptr, kPromptKeep);
    int first = EnterNumber(4);
    PlayMessage(Prompt::kEnterSixDigits, nullptr, kPromptKeep);
    int second = EnterNumber(6);
    if (second == -1) return IdentityFromFlash;  // the loader keeps the identity it has
    // An entry of 0, or a cancelled or empty one, keeps the file's second number.
    if (first != 0 && first != -1) g_identity.second = first;
    g_identity.third = second;
    return mode;
}

// Writes the partitions in order; false after a write error (the run stops). `deviceFailed` tells whether
// a partition was skipped because its device could not be opened.
bool WritePartitions(const char* folder, IdentityMode loaderMode, bool* deviceFailed) {
    for (size_t row = 0; row < sizeof kPartitions / sizeof kPartitions[0]; ++row) {
        const PartitionRow& p = kPartitions[row];
        char path[kPathSize];
        bool named = p.image ? JoinPath(path, folder, p.image) : ImagePath(path, folder);
        int image = named ? plat::Open(path, O_RDONLY) : -1;
        if (p.afterOpen) printf("%s", p.afterOpen);
        if (image < 0) {
            printf("%s", p.noImage);
            continue;
        }
        int device = plat::Open(p.device, O_RDWR);
        if (device < 0) {
            PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
            *deviceFailed = true;
            printf(p.noDevice, p.device);
            plat::Close(image);
            continue;
        }
        if (p.mountPoint) plat::Umount(p.mountPoint);
        IdentityMode mode = row == 0 ? loaderMode : IdentityNone;
        if (CopyPartition(p.name, image, device, mode) == kCopyFailed) {
            if (row == 0) printf("Return 0 Loader\n");
            plat::Sync();
            return false;
        }
        plat::Sync();
        plat::Close(image);
        plat::Close(device);
        if (p.done) printf("%s", p.done);
    }
    return true;
}
}  // namespace

int RunUpdate(const char* imageFolder) {
    if (!imageFolder) imageFolder = "";
    if (!WaitForPic()) return 0;
    printf("Update a partir de %s\n", imageFolder);

    VersionTriple newVersion = {0, 0, 0};
    if (g_update.serialOnly != 1) {
        // A disc without the image folder of this model and language has nothing to write: it must not
        // announce a version or success.
        struct stat st;
        if (plat::Stat(imageFolder, &st) != 0 || !S_ISDIR(st.st_mode)) {
            printf("Pas de dossier d'images %s\n", imageFolder);
            return 0;
        }
        char path[kPathSize];
        if (JoinPath(path, imageFolder, "version.dat")) ReadVersion(path, &newVersion);
        PlayMessage(Prompt::kDiscVersionIs, nullptr, kPromptKeep);
        SpeakVersion(newVersion);
        VersionTriple installed;
        if (ReadVersion("/lpn/version.dat", &installed) == kVersionRead &&
            CompareVersions(newVersion, installed) < 0 && !ConfirmOlderVersion()) {
            return 0;
        }
    }

    IdentityMode mode = ReadIdentity();
    if (mode == IdentityFromFile) mode = AskSerialNumbers(mode);

    PlayMessage(Prompt::kAboutToStart, nullptr, kPromptKeep);
    PlayMessage(Prompt::kDoNotSwitchOff, nullptr, kPromptKeep);
    if (WaitForUpdateReady() == 0) return 0;
    WaitUntilPlayed(PromptsPending, kAudioQueuePrompts, kPromptPollUs);

    SetSignalHandler(SIGTERM, TermWarning);
    // A signal taken just before the switch has already started the hand-over: nothing is written then.
    if (EndingRequested()) return 0;
    if (g_update.serialOnly == 1) {
        if (mode == IdentityNone) {
            // Nothing was read: writing now would put zeros in place of the device's serial number.
            PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
            printf("Pas de numero de serie a ecrire\n");
            return kIdentityNotWritten;
        }
        return WriteIdentity();
    }
    if (g_update.flush == 1) FlushBookmarks();
    bool deviceFailed = false;
    if (!WritePartitions(imageFolder, mode, &deviceFailed)) return 0;

    // The announcement of success clears what is queued: a device failure spoken during the writing (the
    // last partition's above all) must have been heard first.
    if (deviceFailed) WaitUntilPlayed(PromptsPending, kAudioQueuePrompts, kPromptPollUs);
    PlayMessage(Prompt::kUpdateDone, nullptr, kPromptClear);
    SpeakVersion(newVersion);
    RebootDevice();
}
