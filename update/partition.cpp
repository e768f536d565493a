// The partition writer: one image onto one flash partition, in whole 64 KiB blocks, with the identity
// record carried over or stamped into the loader's first block.
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "audio/audio.h"
#include "pic/pic.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "update/drain.h"
#include "update/update.h"

namespace {
constexpr uint64_t kClickPollUs = 5000;
constexpr uint64_t kFailurePauseUs = 100000;

int ClicksPending() {
    return AudioPending(kAudioQueueClick);
}

// Ends a copy that cannot go on: spoken, both files closed, nothing announced as success. The working
// folder is left as it is: the prompts of the rest of the run (this "upd029" among them) are looked up
// relative to it.
int CopyFailed(int image, int partition) {
    PlayMessage(Prompt::kFlashError, nullptr, kPromptClear);
    printf("erreur writing\n");
    plat::Sync();
    plat::Close(image);
    plat::Close(partition);
    plat::SleepUs(kFailurePauseUs);
    return kCopyFailed;
}
}  // namespace

int CopyPartition(const char* name, int image, int partition, IdentityMode mode) {
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[kFlashBlock]);
    uint8_t* buffer = storage.get();
    if (!buffer) {
        printf("CopyPartition(): out of memory\n");
        return CopyFailed(image, partition);
    }
    std::memset(buffer, 0, kFlashBlock);
    ssize_t current = plat::Read(partition, buffer, kFlashBlock);
    if (mode == IdentityFromFlash) {
        if (current < kIdentityOffset + kIdentitySize) {
            // The record cannot be carried over: writing now would put zeros in its place.
            printf("Lecture marche pas!\n");
            return CopyFailed(image, partition);
        }
        g_identity = DecodeIdentity(buffer + kIdentityOffset);
    }
    for (uint32_t block = 0;; ++block) {
        printf("%s: 0x%08x\n", name, block * static_cast<uint32_t>(kFlashBlock));
        ssize_t got = plat::Read(image, buffer, kFlashBlock);
        if (got < 0) {
            // Never write the previous buffer again as if it were this block.
            printf("Lecture image marche pas: %s\n", strerror(errno));
            return CopyFailed(image, partition);
        }
        if (block == 0 && mode != IdentityNone) EncodeIdentity(g_identity, buffer + kIdentityOffset);
        if (got == 0) break;
        off_t offset = static_cast<off_t>(block) * kFlashBlock;
        if (plat::Seek(partition, offset, SEEK_SET) != offset) return CopyFailed(image, partition);
        ssize_t written = plat::Write(partition, buffer, kFlashBlock);
        if (written == 0) {
            // A write that writes nothing is a failed write, not the end of the image.
            printf("Write marche pas\n");
            return CopyFailed(image, partition);
        }
        if (written != kFlashBlock) return CopyFailed(image, partition);
        SendPic(kPicHeartbeat);
        printf("HeartBeat 2!\n");
    }
    plat::Sync();
    printf("Block updated\n");
    WaitUntilPlayed(ClicksPending, kAudioQueueClick, kClickPollUs);
    return kCopyDone;
}
