// The update sequence: co-processor wait, version announcement and confirmation, identity, readiness
// wait, the partitions in their order, and the announcement of success.
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "audio/audio.h"
#include "platform/flash_layout.h"
#include "common/run_ending.h"
#include "keypad/keypad.h"
#include "keypad/keys.h"
#include "media/media.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "update/drain.h"
#include "update/failure_lines.h"
#include "update/update.h"

namespace {
constexpr int kPicChecks = 10;
constexpr uint64_t kPicWaitUs = 500000;
constexpr uint64_t kPromptPollUs = 10000;
constexpr size_t kPathSize = 64;

// One flash partition in the order of writing, with what the console says of it.
struct PartitionRow {
    int number;         // of the flash layout
    const char* image;  // file name in the image folder (null: the root image, found by ImagePath)
    const char* device;
    const char* name;
    const char* noImage;     // printed when the image is missing
    const char* noDevice;    // printed when the device cannot be opened (%s: the device)
    const char* afterOpen;   // printed right after the attempt to open the image, or null
    const char* mountPoint;  // unmounted before writing, or null
    const char* done;        // printed after success, or null
};

constexpr PartitionRow Row(int number, const char* name, const char* noImage, const char* noDevice,
                           const char* afterOpen, const char* mountPoint, const char* done) {
    const FlashPartition& p = kFlashPartitions[number];
    return {number,    number == kRootPartition ? nullptr : p.image,
            p.device,  name,
            noImage,   noDevice,
            afterOpen, mountPoint,
            done};
}

constexpr PartitionRow kPartitions[] = {
    Row(0, "Loader", "Pas de loader a updater\n", "Erreur ouverture de flash\n", nullptr, nullptr,
        "loader done\n"),
    Row(1, "Kernel", "Pas de Kernel a updater\n", "Erreur ouverture de flash\n", "UIMAGE 1\n", nullptr,
        "kernel\n"),
    Row(2, "Image", "Pas d'image a updater\n", "Erreur ouverture de flash\n", nullptr, nullptr, nullptr),
    Row(4, "Flh4", "Pas de recorder filesystem a updater\n", "Pas de device flh4\n", "FS: Audio Bookmarks\n",
        "/mnt/Bookmarks", nullptr),
    Row(5, "Flh5", "Pas de internal notes filesystem a updater\n", "Pas de device %s\n",
        "FS: Internal Notes\n", "/mnt/internal", nullptr),
};
constexpr bool RowsInWriteOrder() {
    if (sizeof kPartitions / sizeof kPartitions[0] != sizeof kWriteOrder / sizeof kWriteOrder[0])
        return false;
    for (size_t i = 0; i < sizeof kWriteOrder / sizeof kWriteOrder[0]; ++i)
        if (kPartitions[i].number != kWriteOrder[i]) return false;
    return true;
}
static_assert(RowsInWriteOrder(), "the console's rows follow the flash layout's order of writing");

// Builds "folder/name"; false when it does not fit.
bool JoinPath(char* out, const char* folder, const char* name, const char* suffix = "") {
    int n = snprintf(out, kPathSize, "%s/%s%s", folder, name, suffix);
    return n > 0 && static_cast<size_t>(n) < kPathSize;
}

// The root image: "update.img" when present, otherwise the language's ".img".
bool ImagePath(char* out, const char* folder) {
    struct stat st;
    bool plain = JoinPath(out, folder, kFlashPartitions[kRootPartition].image) && plat::Stat(out, &st) == 0;
    return JoinPath(out, folder, ImageFileName(kRootPartition, g_update.language, plain).c_str());
}

bool WaitForPic() {
    for (int i = 0; i < kPicChecks; ++i) {
        if (PicReady.load() == 1) {
            printf("Pic Initialised\n");
            return true;
        }
        printf("Wait for pic\n");
        plat::SleepUs(kPicWaitUs);
        ParkIfEnding();
    }
    return false;
}

// Asks whether an older version may be put on the device; true when confirmed.
bool ConfirmOlderVersion() {
    DropQueuedKeys();
    PlayMessage(Prompt::kDiscIsOlder, nullptr, kPromptKeep);
    PlayMessage(Prompt::kContinueQuestion, nullptr, kPromptKeep);
    PlayMessage(Prompt::kConfirmOrCancel, nullptr, kPromptKeep);
    for (;;) {
        KeyCode code =
            GetKeyAskingAgain(kRoleYes | kRoleNo, {Prompt::kContinueQuestion, Prompt::kConfirmOrCancel});
        if (PressHas(code, kRoleNo)) {
            PlayMessage(Prompt::kCancelled, nullptr, kPromptClear);
            return false;
        }
        if (PressHas(code, kRoleYes)) return true;
        PlayMessage(Prompt::kWrongKey, nullptr, kPromptClear);
        PlayMessage(Prompt::kContinueQuestion, nullptr, kPromptKeep);
        PlayMessage(Prompt::kConfirmOrCancel, nullptr, kPromptKeep);
    }
}

// Completes a record read from the serial file with the two keypad entries; the mode to write with.
IdentityMode AskSerialNumbers(IdentityMode mode) {
    DropQueuedKeys();
    PlayMessage(Prompt::kEnterFourDigits, nullptr, kPromptKeep);
    int first = EnterNumber(4, Prompt::kEnterFourDigits);
    DropQueuedKeys();
    PlayMessage(Prompt::kEnterSixDigits, nullptr, kPromptKeep);
    int second = EnterNumber(6, Prompt::kEnterSixDigits);
    if (second == -1) return IdentityFromFlash;  // the loader keeps the identity it has
    // An entry of 0, or a cancelled or empty one, keeps the file's second number.
    if (first != 0 && first != -1) g_identity.second = first;
    g_identity.third = second;
    return mode;
}

// A partition of the table as the check before writing left it.
struct Prepared {
    int image = -1;                   // the open image; -1: not on the disc
    int device = -1;                  // the open device; -1: it could not be opened (the file systems only)
    std::unique_ptr<uint8_t[]> held;  // the loader image's bytes
    size_t heldSize = 0;
    off_t size = -1;  // the image's length as measured and read through
};
constexpr size_t kRows = sizeof kPartitions / sizeof kPartitions[0];

void CloseFrom(Prepared* prepared, size_t row) {
    for (; row < kRows; ++row) {
        if (prepared[row].image >= 0) plat::Close(prepared[row].image);
        if (prepared[row].device >= 0) plat::Close(prepared[row].device);
        prepared[row].image = prepared[row].device = -1;
    }
}

// Tells why the update cannot be done; nothing has been written.
bool Refuse(Prepared* prepared, const char* what, const char* why) {
    PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
    printf("%s: %s: %s\n", kLineImpossible, what, why);
    CloseFrom(prepared, 0);
    return false;
}

// The root image, the loader, the kernel: without one of their devices the device cannot start.
bool DeviceNeeded(size_t row) {
    return kPartitions[row].mountPoint == nullptr;
}

// Reads an image from its start to its end, into `held` when given; the bytes read, or -1.
ssize_t ReadWholeImage(int image, uint8_t* held, size_t size) {
    std::unique_ptr<uint8_t[]> scratch(held ? nullptr : new (std::nothrow) uint8_t[kFlashBlock]);
    if (!held && !scratch) return -1;
    size_t total = 0;
    for (;;) {
        size_t want = held ? size - total : kFlashBlock;
        if (held && want == 0) {
            // One byte more tells whether the image has grown since it was measured.
            uint8_t extra;
            ssize_t more = ReadFull(image, &extra, 1);
            return more < 0 ? -1 : static_cast<ssize_t>(total + static_cast<size_t>(more));
        }
        ssize_t got = ReadFull(image, held ? held + total : scratch.get(), want);
        if (got < 0) return -1;
        total += static_cast<size_t>(got);
        if (got == 0 || (!held && static_cast<size_t>(got) < want)) return static_cast<ssize_t>(total);
    }
}

// Before the first flash write: every image that will be written is opened (never blocking: it must be
// a regular file), fits its partition and is read to its end; every device is opened; the loader's image
// is held in memory and its identity record can be read. False, after "upd029" and one console line,
// when the update cannot be done: then nothing is open and nothing has been written.
bool PrepareImages(const char* folder, IdentityMode loaderMode, Prepared* prepared) {
    char reason[96];
    std::unique_ptr<uint8_t[]> firstBlock(new (std::nothrow) uint8_t[kFlashBlock]);
    if (!firstBlock) return Refuse(prepared, "PrepareImages", "out of memory");
    for (size_t row = 0; row < kRows; ++row) {
        const PartitionRow& p = kPartitions[row];
        Prepared& r = prepared[row];
        char path[kPathSize];
        if (!(p.image ? JoinPath(path, folder, p.image) : ImagePath(path, folder))) continue;
        r.image = plat::Open(path, O_RDONLY | O_NONBLOCK);
        if (r.image < 0) {
            if (errno == ENOENT) continue;  // not on the disc: the partition is not written
            return Refuse(prepared, path, strerror(errno));
        }
        struct stat st;
        if (plat::Fstat(r.image, &st) != 0) return Refuse(prepared, path, strerror(errno));
        if (!S_ISREG(st.st_mode)) return Refuse(prepared, path, "not a regular file");
        r.device = plat::Open(p.device, O_RDWR);
        if (r.device < 0) {
            if (!DeviceNeeded(row)) continue;  // told and skipped when its turn comes
            return Refuse(prepared, p.device, strerror(errno));
        }
        off_t partitionSize = plat::Seek(r.device, 0, SEEK_END);
        if (partitionSize < 0 || plat::Seek(r.device, 0, SEEK_SET) != 0)
            return Refuse(prepared, p.device, strerror(errno));
        size_t imageSize = static_cast<size_t>(st.st_size);
        size_t blocks = (imageSize + kFlashBlock - 1) / kFlashBlock;
        if (blocks * kFlashBlock > static_cast<size_t>(partitionSize)) {
            snprintf(reason, sizeof reason, "%zu bytes, larger than %s (%lld bytes)", imageSize, p.device,
                     static_cast<long long>(partitionSize));
            return Refuse(prepared, path, reason);
        }
        if (row == 0) {
            r.held.reset(new (std::nothrow) uint8_t[imageSize ? imageSize : 1]);
            if (!r.held) return Refuse(prepared, path, "out of memory");
            r.heldSize = imageSize;
        }
        errno = 0;
        ssize_t got = ReadWholeImage(r.image, r.held.get(), imageSize);
        if (got < 0) return Refuse(prepared, path, strerror(errno ? errno : EIO));
        if (static_cast<size_t>(got) != imageSize) {
            snprintf(reason, sizeof reason, "%zd bytes read of %zu", got, imageSize);
            return Refuse(prepared, path, reason);
        }
        if (plat::Seek(r.image, 0, SEEK_SET) != 0) return Refuse(prepared, path, strerror(errno));
        r.size = static_cast<off_t>(imageSize);
        // The device must read where the writing starts (every written block is read back), and the
        // loader's identity record with it, before anything is written.
        size_t want = static_cast<size_t>(partitionSize) < static_cast<size_t>(kFlashBlock)
                          ? static_cast<size_t>(partitionSize)
                          : static_cast<size_t>(kFlashBlock);
        if (ReadFull(r.device, firstBlock.get(), want) != static_cast<ssize_t>(want) ||
            (row == 0 && loaderMode == IdentityFromFlash &&
             want < static_cast<size_t>(kIdentityOffset + kIdentitySize)))
            return Refuse(prepared, p.device,
                          row == 0 ? "identity record not readable" : "first block not readable");
        if (plat::Seek(r.device, 0, SEEK_SET) != 0) return Refuse(prepared, p.device, strerror(errno));
    }
    return true;
}

// Writes the prepared partitions in order; false after a write error (the run stops). `failureSpoken`
// tells whether a partition was skipped because its device could not be opened.
bool WritePartitions(Prepared* prepared, IdentityMode loaderMode, bool* failureSpoken) {
    for (size_t row = 0; row < kRows; ++row) {
        const PartitionRow& p = kPartitions[row];
        Prepared& r = prepared[row];
        if (p.afterOpen) printf("%s", p.afterOpen);
        if (r.image < 0) {
            printf("%s", p.noImage);
            continue;
        }
        if (r.device < 0) {
            PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
            *failureSpoken = true;
            printf(p.noDevice, p.device);
            plat::Close(r.image);
            r.image = -1;
            continue;
        }
        if (p.mountPoint) plat::Umount(p.mountPoint);
        IdentityMode mode = row == 0 ? loaderMode : IdentityNone;
        int image = r.image, device = r.device;
        r.image = r.device = -1;  // closed by the copy when it fails, here when it succeeds
        int copied = r.held ? CopyHeldImage(p.name, image, r.held.get(), r.heldSize, device, mode)
                            : CopyPartition(p.name, image, device, mode, r.size);
        if (copied == kCopyFailed) {
            if (row == 0) printf("Return 0 Loader\n");
            plat::Sync();
            CloseFrom(prepared, row + 1);
            return false;
        }
        plat::Sync();
        plat::Close(image);
        plat::Close(device);
        if (p.done) printf("%s", p.done);
    }
    return true;
}

// From the first flash write on, the signals that would hand the device over only warn: a hand-over must
// never cut a partition. False when one of them came first and the hand-over has begun. While the writing
// goes on, a soft tick every 2 s tells the listener the device is still working (unless the disc asks for
// silence), so that nobody takes the silence for a hang and pulls the power.
bool StartWritingFlash() {
    EnterWarnStep(WarnStep::kWriting);
    EnterPhase(RunPhase::kWriting);
    if (EndingRequested()) return false;
    if (g_update.quiet != 1) StartStillWorkingTicks();
    return true;
}
// The disc's version is said; false when the disc has nothing to write for this model and language
// (it must then announce neither a version nor success) or the user keeps the newer version installed.
bool OfferDiscVersion(const char* imageFolder, VersionTriple* newVersion) {
    struct stat st;
    if (plat::Stat(imageFolder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("Pas de dossier d'images %s\n", imageFolder);
        return false;
    }
    char path[kPathSize];
    if (JoinPath(path, imageFolder, kVersionFile)) ReadVersion(path, newVersion);
    PlayMessage(Prompt::kDiscVersionIs, nullptr, kPromptKeep);
    SpeakVersion(*newVersion);
    VersionTriple installed;
    return !(ReadVersion(kDeviceVersionFile, &installed) == kVersionRead &&
             CompareVersions(*newVersion, installed) < 0 && !ConfirmOlderVersion());
}

// Which identity record the update writes (numbers typed in, the disc's, or the device's own); false with
// *result when the run ends here without writing it.
bool ChooseIdentity(bool serialOnly, IdentityMode* chosen, int* result) {
    IdentityMode mode = ReadIdentity();
    *result = kIdentityNotWritten;
    if (serialOnly && mode != IdentityFromFile) {
        // No serial number to write: writing now would put zeros or the device's own record back.
        PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
        printf("Pas de numero de serie a ecrire\n");
        return false;
    }
    // In an update a record that could not be read is taken again from the loader's first block when
    // the loader is written, so the device keeps its identity (and the loader is not written without it).
    if (mode == IdentityNone) mode = IdentityFromFlash;
    if (mode == IdentityFromFile) mode = AskSerialNumbers(mode);
    if (serialOnly && mode != IdentityFromFile) {
        // The six-digit entry was cancelled: the identity stays as it is.
        PlayMessage(Prompt::kCancelled, nullptr, kPromptClear);
        return false;
    }
    *chosen = mode;
    return true;
}

// A signal sent while the flash was written is answered as one that came then (with the warning that the
// update is in progress), even when a loaded system lets a signal thread take it only now that the writing
// is over. Not after a failure: the warning would cut the failure's words.
void AnswerSignalsSentWhileWriting() {
    if (SignalWaiting() || SignalsTaken() != SignalsHandled()) WaitForSignalHandlers();
}

// The serial-number-only mode, once committed: the record alone.
int WriteSerialNumberOnly() {
    if (!StartWritingFlash()) return kIdentityNotWritten;
    unsigned signalsBefore = SignalsTaken();
    int written = WriteIdentity();
    if (written == kIdentityWritten) AnswerSignalsSentWhileWriting();
    EnterPhase(RunPhase::kDone);
    StopStillWorkingTicks();
    // The warning of a signal taken while the record was written is queued before the restart begins.
    if (SignalsTaken() != signalsBefore) WaitForSignalHandlers();
    return written;
}

// An update, once committed: the images of the folder, then success said with the new version.
int WriteUpdate(const char* imageFolder, IdentityMode mode, const VersionTriple& newVersion) {
    Prepared prepared[kRows];
    if (!PrepareImages(imageFolder, mode, prepared)) return 0;
    if (!StartWritingFlash()) {
        CloseFrom(prepared, 0);
        return 0;
    }
    // A failure spoken during the writing (a flush, a device of the last partition) must be heard before
    // the announcement of success clears what is queued.
    unsigned signalsBefore = SignalsTaken();
    bool failureSpoken = g_update.flush == 1 && FlushBookmarks() != 0;
    // Numbers asked for are written: without a loader image to carry them, the record alone is written
    // into the loader partition, as the serial-number-only mode writes it.
    bool identityAlone = mode == IdentityFromFile && prepared[0].image < 0;
    bool written = WritePartitions(prepared, mode, &failureSpoken);
    if (written && identityAlone) {
        printf("Serial number without a loader image\n");
        written = WriteIdentity() == kIdentityWritten;
    }
    if (written) AnswerSignalsSentWhileWriting();
    EnterPhase(RunPhase::kDone);
    if (!written) return 0;
    // So must a warning of a signal taken while writing, which its thread may not have queued yet.
    if (SignalsTaken() != signalsBefore) {
        WaitForSignalHandlers();
        failureSpoken = true;
    }
    if (failureSpoken) WaitUntilPlayed(PromptsPending, kAudioQueuePrompts, kPromptPollUs);
    StopStillWorkingTicks();
    PlayMessage(Prompt::kUpdateDone, nullptr, kPromptClear);
    SpeakVersion(newVersion);
    return kUpdateComplete;
}

}  // namespace

int RunUpdate(const char* imageFolder) {
    if (!imageFolder) imageFolder = "";
    if (!WaitForPic()) return 0;
    printf("Update a partir de %s\n", imageFolder);

    VersionTriple newVersion = {0, 0, 0};
    bool serialOnly = g_update.serialOnly == 1;
    if (!serialOnly && !OfferDiscVersion(imageFolder, &newVersion)) return 0;
    IdentityMode mode = IdentityNone;
    int notWritten = 0;
    if (!ChooseIdentity(serialOnly, &mode, &notWritten)) return notWritten;

    PlayMessage(Prompt::kAboutToStart, nullptr, kPromptKeep);
    PlayMessage(Prompt::kDoNotSwitchOff, nullptr, kPromptKeep);
    if (WaitForUpdateReady() == 0) return 0;
    WaitUntilPlayed(PromptsPending, kAudioQueuePrompts, kPromptPollUs);

    EnterWarnStep(WarnStep::kCommitted);
    // A signal taken just before the switch has already started the hand-over: nothing is written then.
    if (EndingRequested()) return 0;
    return serialOnly ? WriteSerialNumberOnly() : WriteUpdate(imageFolder, mode, newVersion);
}
