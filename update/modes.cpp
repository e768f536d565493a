// The special modes: erase of the bookmark/profile area, and the fresh profile block written before an
// update when the disc asks for it.
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "keypad/keypad.h"
#include "keypad/keys.h"
#include "media/media.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "update/update.h"

namespace {
constexpr const char* kBookmarks = kFlashPartitions[kBookmarkPartition].device;

void PutLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// What went wrong with a write that did not write everything: the system's error text, or how much a
// short write wrote.
std::string WriteFailure(ssize_t written) {
    if (written < 0) return strerror(errno);
    return "short write (" + std::to_string(written) + " bytes)";
}
// Writes `size` bytes at the start of a partition and reads them back, like every flash write of the
// update: written once more when they read back otherwise, then synced. Empty, or what went wrong.
std::string WriteReadBack(int fd, const uint8_t* data, size_t size, uint8_t* scratch) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        errno = 0;
        ssize_t written = plat::Seek(fd, 0, SEEK_SET) == 0 ? plat::Write(fd, data, size) : -1;
        if (written != static_cast<ssize_t>(size)) return WriteFailure(written);
        if (plat::Seek(fd, 0, SEEK_SET) == 0 && ReadFull(fd, scratch, size) == static_cast<ssize_t>(size) &&
            std::memcmp(scratch, data, size) == 0)
            return plat::Fsync(fd) == 0 ? std::string() : std::string("sync: ") + strerror(errno);
    }
    return "reads back otherwise";
}
}  // namespace

void ConfirmErase() {
    DropQueuedKeys();
    for (;;) {
        PlayMessage(Prompt::kEraseQuestion, nullptr, kPromptClear);
        KeyCode code = GetKeyAskingAgain(kRoleYes | kRoleNo, {Prompt::kEraseQuestion});
        if (PressHas(code, kRoleNo)) {
            PlayMessage(Prompt::kCancelled, nullptr, kPromptClear);
            return;
        }
        if (PressHas(code, kRoleYes)) {
            PlayMessage(nullptr, nullptr, kPromptClear);
            EraseBookmarks();
            return;
        }
    }
}

// The erase block is all zero: the profile's first field (24 in a valid profile) then reads 0, so the
// player finds no profile and starts from its own defaults.
void EraseBookmarks() {
    int fd = plat::Open(kBookmarks, O_RDWR);
    if (fd < 0) {
        PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
        printf("Erreur ouverture de flash\n");
        return;
    }
    uint8_t block[2 * kEraseBlockSize] = {};
    std::string failure = WriteReadBack(fd, block, kEraseBlockSize, block + kEraseBlockSize);
    if (!failure.empty()) {
        // Told, though it changes nothing of what follows: the device is restarted either way.
        PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
        printf("Error erasing Device %s, %s\n", kBookmarks, failure.c_str());
    }
    plat::Close(fd);
}

int FlushBookmarks() {
    printf("Flushing Bookmarks/Profile\n");
    int fd = plat::Open(kBookmarks, O_RDWR);
    if (fd < 0) {
        printf("Error opening the Bookmarks device %s, %s\n", kBookmarks, strerror(errno));
        return -1;
    }
    // The block, then the scratch block its read-back uses.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[2 * kFlashBlock]());
    if (!block) {
        printf("Error allocating memory for FlushBookmarks\n");
        plat::Close(fd);
        return -1;
    }
    PutLe(&block[0], 24, 2);
    uint32_t speed = 4;
    if (std::strcmp(g_update.model, "OQ") == 0) {
        printf("Using speed setting for OldQuenda\n");
        speed = 8;
    }
    PutLe(&block[92], speed, 4);
    PutLe(&block[96], 5, 4);
    PutLe(&block[112], 72, 4);
    std::string failure = WriteReadBack(fd, block.get(), kFlashBlock, block.get() + kFlashBlock);
    if (!failure.empty()) {
        // The update goes on, but the user hears that the flash failed.
        PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
        printf("Error writing zeros to Device %s, %s\n", kBookmarks, failure.c_str());
        plat::Close(fd);
        return -1;
    }
    plat::Sync();
    plat::Close(fd);
    return 0;
}
