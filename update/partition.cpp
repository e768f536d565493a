// The partition writer: one image onto one flash partition, in whole 64 KiB blocks, with the identity
// record carried over or stamped into the loader's first block. Every block written is read back.
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "audio/audio.h"
#include "common/run_ending.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "update/drain.h"
#include "update/failure_lines.h"
#include "update/update.h"

bool g_flashReadBack = true;

namespace {
constexpr uint64_t kClickPollUs = 5000;
constexpr uint64_t kFailurePauseUs = 100000;

int ClicksPending() {
    return AudioPending(kAudioQueueClick);
}

// Ends a copy that cannot go on: spoken, both files closed, nothing announced as success. "erreur
// writing" tells a failed write only. The working folder is left as it is: the prompts of the rest of the
// run (this "upd029" among them) are looked up relative to it.
int CopyFailed(int image, int partition, bool writeFailed) {
    EnterPhase(RunPhase::kDone);  // the outcome is told from here: nothing may clear or cut it
    StopStillWorkingTicks();      // the writing is over: no tick may follow the failure as if it went on
    PlayMessage(Prompt::kFlashError, nullptr, kPromptClear);
    if (writeFailed) printf("%s\n", kLineWriteFailed);
    plat::Sync();
    plat::Close(image);
    plat::Close(partition);
    plat::SleepUs(kFailurePauseUs);
    return kCopyFailed;
}

bool SameBlockAt(int partition, off_t offset, const uint8_t* data, uint8_t* scratch) {
    return plat::Seek(partition, offset, SEEK_SET) == offset &&
           ReadFull(partition, scratch, kFlashBlock) == kFlashBlock &&
           std::memcmp(scratch, data, kFlashBlock) == 0;
}

constexpr size_t kAnyLength = static_cast<size_t>(-1);

// Where the next image block comes from: the image file, or its bytes held in memory.
struct ImageSource {
    int fd;
    const uint8_t* held;  // null: read the file
    size_t size;          // the held bytes; for a file, its length measured before (kAnyLength: unknown)
    size_t at;
    ssize_t Next(uint8_t* buffer) {
        if (!held) {
            ssize_t got = ReadFull(fd, buffer, kFlashBlock);
            if (got < 0 || size == kAnyLength) return got;
            at += static_cast<size_t>(got);
            // The file has changed since it was measured: shorter (its end came early) or longer.
            if (at > size || (got < kFlashBlock && at != size)) {
                printf("Image de %zu octets au lieu de %zu\n", at, size);
                errno = EIO;
                return -1;
            }
            return got;
        }
        size_t n = size - at < static_cast<size_t>(kFlashBlock) ? size - at : kFlashBlock;
        std::memcpy(buffer, held + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    }
};

int CopyBlocks(const char* name, ImageSource source, int partition, IdentityMode mode) {
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[2 * kFlashBlock]);
    if (!storage) {
        printf("CopyPartition(): out of memory\n");
        return CopyFailed(source.fd, partition, false);
    }
    uint8_t* buffer = storage.get();
    uint8_t* scratch = buffer + kFlashBlock;
    std::memset(buffer, 0, kFlashBlock);
    ssize_t current = plat::Seek(partition, 0, SEEK_SET) == 0 ? ReadFull(partition, buffer, kFlashBlock) : -1;
    if (mode == IdentityFromFlash) {
        if (current < kIdentityOffset + kIdentitySize) {
            // The record cannot be carried over: writing now would put zeros in its place.
            printf("Lecture marche pas!\n");
            return CopyFailed(source.fd, partition, false);
        }
        g_identity = DecodeIdentity(buffer + kIdentityOffset);
    }
    for (uint32_t block = 0;; ++block) {
        printf("%s: 0x%08x\n", name, block * static_cast<uint32_t>(kFlashBlock));
        ssize_t got = source.Next(buffer);
        if (got < 0) {
            // Never write the previous buffer again as if it were this block.
            printf("%s: %s\n", kLineImageUnreadable, strerror(errno));
            return CopyFailed(source.fd, partition, false);
        }
        if (block == 0 && mode != IdentityNone) EncodeIdentity(g_identity, buffer + kIdentityOffset);
        if (got == 0) break;
        ParkIfEnding();  // no block is started once the run is ending
        switch (WriteFlashBlock(partition, block, buffer, scratch)) {
            case kBlockWritten:
            case kBlockAlreadyThere:
                break;
            case kBlockNothingWritten:
                printf("%s\n", kLineNothingWritten);
                return CopyFailed(source.fd, partition, true);
            case kBlockDiffers:
                printf("%s: %s 0x%08x\n", kLineReadBackDiffers, name,
                       block * static_cast<uint32_t>(kFlashBlock));
                return CopyFailed(source.fd, partition, true);
            default:
                return CopyFailed(source.fd, partition, true);
        }
        SendPic(kPicHeartbeat);
        printf("HeartBeat 2!\n");
    }
    if (plat::Fsync(partition) != 0) {
        printf("fsync %s: %s\n", name, strerror(errno));
        return CopyFailed(source.fd, partition, true);
    }
    plat::Sync();
    printf("Block updated\n");
    WaitUntilPlayed(ClicksPending, kAudioQueueClick, kClickPollUs);
    return kCopyDone;
}
}  // namespace

ssize_t ReadFull(int fd, void* buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = plat::Read(fd, static_cast<uint8_t*>(buf) + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int WriteFlashBlock(int partition, uint32_t block, const uint8_t* data, uint8_t* scratch) {
    off_t offset = static_cast<off_t>(block) * kFlashBlock;
    // A block that already holds these bytes is left alone: a run after an interrupted one rewrites only
    // what differs.
    if (g_flashReadBack && SameBlockAt(partition, offset, data, scratch)) return kBlockAlreadyThere;
    // A block that reads back otherwise than written is written once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (plat::Seek(partition, offset, SEEK_SET) != offset) return kBlockWriteFailed;
        ssize_t written = plat::Write(partition, data, kFlashBlock);
        if (written == 0) return kBlockNothingWritten;
        if (written != kFlashBlock) return kBlockWriteFailed;
        if (!g_flashReadBack) return kBlockWritten;
        // The read-back must read the flash, not the copy the system keeps of what was just written.
        if (plat::DropCached(partition, offset, kFlashBlock) != 0) return kBlockWriteFailed;
        if (SameBlockAt(partition, offset, data, scratch)) return kBlockWritten;
    }
    return kBlockDiffers;
}

int CopyPartition(const char* name, int image, int partition, IdentityMode mode, off_t size) {
    size_t length = size < 0 ? kAnyLength : static_cast<size_t>(size);
    return CopyBlocks(name, ImageSource{image, nullptr, length, 0}, partition, mode);
}

int CopyHeldImage(const char* name, int image, const uint8_t* bytes, size_t size, int partition,
                  IdentityMode mode) {
    return CopyBlocks(name, ImageSource{image, bytes, size, 0}, partition, mode);
}
