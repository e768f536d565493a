// The flash partitions "/dev/flh0".."/dev/flh5" of the simulated player, and the image-read faults.
//
// A partition is a fixed-size regular file dev/flhN under the device root (no file: the device is
// missing); writes never make it grow. Every write becomes a `flash-write` transcript event, emitted
// before the write is carried out and acknowledged by the harness, so that an event condition can act
// "as the program starts to write that block".
//
// Faults come from the scenario's set-up lines (blocks are 64 KiB, counted from 0):
//   fault DEV missing | open-error
//   fault DEV write-error block K     the write fails with EIO, nothing reaches the partition
//   fault DEV short-write block K     only the first half of the block reaches the partition
//   fault DEV zero-write block K      the write writes nothing and returns 0
//   fault DEV read-error block K      every read that touches block K fails with EIO
//   fault DEV corrupt block K         every write of block K reports success, but the partition keeps
//                                     the block with one bit flipped
//   fault DEV corrupt-once block K    only the first write of block K in the run is corrupted
//   fault image NAME read-error block K   reading that block of the image NAME fails with EIO
//   fault image NAME short-read block K   a read from the start of that block returns half of what
//                                         was asked; the rest comes with the next read
//   fault image NAME shrink block K       once the file has been read to its end, it ends at block K
//                                         (as if it had been cut while the program held it open)
// DEV is flh0..flh5; NAME a file name in an image folder (cdrom/TavoUpdate/MODEL/LANGUAGE/NAME).
//
// The set-up line `flash write-time MS` makes every write to a partition take MS simulated milliseconds
// (the player's flash takes about a second per block); without it a write takes no simulated time.
// `flash cache on` keeps writes in a cache until fsync or close. A power cut as a write starts
// (`power-cut when-writing ...`) tears that block: the partition keeps TornLength of its new bytes, the
// rest old (with the cache on, the cache is lost instead); the program then stops with `flash-torn`.
#pragma once

#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
    kMissing,
    kOpenError,
    kWriteError,
    kShortWrite,
    kZeroWrite,
    kReadError,
    kCorrupt,
    kCorruptOnce,
    kShortRead,
    kShrink
};

// The faults by the word that names them in a set-up line, and what they may strike: a partition (DEV), an
// image file (image NAME) or both. Every partition fault but missing and open-error, and every image
// fault, names a block. The scenario reader and ParseFault both take the words from here.
struct FaultWord {
    const char* word;
    FaultKind kind;
    bool onPartition;
    bool onImage;
};
inline constexpr FaultWord kFaultWords[] = {
    {"missing", FaultKind::kMissing, true, false},
    {"open-error", FaultKind::kOpenError, true, false},
    {"write-error", FaultKind::kWriteError, true, false},
    {"short-write", FaultKind::kShortWrite, true, false},
    {"zero-write", FaultKind::kZeroWrite, true, false},
    {"read-error", FaultKind::kReadError, true, true},
    {"corrupt", FaultKind::kCorrupt, true, false},
    {"corrupt-once", FaultKind::kCorruptOnce, true, false},
    {"short-read", FaultKind::kShortRead, false, true},
    {"shrink", FaultKind::kShrink, false, true},
};

// The fault that `word` names on an image file (`image`) or on a partition; null when there is none.
inline const FaultWord* FaultNamed(const std::string& word, bool image) {
    for (const FaultWord& f : kFaultWords)
        if (word == f.word && (image ? f.onImage : f.onPartition)) return &f;
    return nullptr;
}

// Whether a fault of this kind names a block.
constexpr bool FaultHasBlock(FaultKind kind) {
    return kind != FaultKind::kMissing && kind != FaultKind::kOpenError;
}

struct Fault {
    std::string target;  // "flh0".."flh5", or the image's file name
    bool image = false;
    FaultKind kind = FaultKind::kMissing;
    long block = -1;
};

// Parses one set-up line; false when it is not a fault line, or a malformed one (`error` says why).
bool ParseFault(const std::string& line, Fault* fault, std::string* error);
// The faults among the current scenario's set-up lines.
std::vector<Fault> ScenarioFaults();

// The simulated milliseconds a write to a partition takes (the last `flash write-time` line; 0 without).
long ScenarioFlashWriteMs();
// Whether the set-up line `flash cache on` is there: writes to a partition stay in the program's cache
// until fsync or close (a power cut loses them).
bool ScenarioFlashCache();
// A power cut during a write keeps this much of the block: half of it, at a 512-byte sector boundary.
constexpr size_t TornLength(size_t count) {
    return count / 2 / 512 * 512;
}

// Opens partition N; -1 with errno set (ENOENT missing, EIO open-error).
int OpenFlash(int index, int flags, int mode);
template <int N>
int OpenFlh(int flags, int mode) {
    return OpenFlash(N, flags, mode);
}

// Opens a file of an image folder that a fault names, with the fault injected; `handled` false when no
// fault names the path (the caller then opens it as a plain file).
int OpenImageWithFault(const char* path, int flags, int mode, bool* handled);

}  // namespace sim
