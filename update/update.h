// The flash update engine: the update sequence, version files, the partition writer with the device's
// identity record, keypad number entry, and the erase, serial-only and bookmark-flush modes.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

#include "common/disc_rules.h"  // the bytes of the version and serial files that count
#include "platform/flash_layout.h"
#include "prompts/catalogue.h"

// ---- The update sequence ----
// Runs an update from the image folder (empty text: serial-number-only mode). Returns 0 when the run was
// abandoned; in serial-only mode what WriteIdentity returns; kUpdateComplete once a complete update has
// queued its announcement of success (the caller then restarts the device).
constexpr int kUpdateComplete = 2;
int RunUpdate(const char* imageFolder);

// ---- Version files ----
// A version a.b.c, the first component weighing most.
struct VersionTriple {
    int32_t a;
    int32_t b;
    int32_t c;
};
constexpr int kVersionRead = 1;
constexpr int kVersionNotRead = 0;
// Reads a version file; kVersionRead, or kVersionNotRead with the triple set to 0.0.0.
int ReadVersion(const char* path, VersionTriple* version);
// Negative when a is older than b, 0 when equal, positive when newer: the difference of the first pair
// of components that differ (a's minus b's, held within the range of int).
int CompareVersions(const VersionTriple& a, const VersionTriple& b);
// Queues the spoken form: a, "002210", b, "002210", c.
void SpeakVersion(const VersionTriple& version);
// Parses the text of a version file (at most 19 significant bytes, as ReadVersion reads them).
VersionTriple ParseVersion(const char* text);

// ---- The identity record and the partition writer ----
// The device's serial number, 32 bytes at byte 16 of the loader partition "/dev/flh0".
constexpr int kIdentityOffset = 16;
constexpr int kIdentitySize = 32;
struct IdentityRecord {
    int32_t first;
    int32_t second;
    int32_t third;
    uint8_t rest[20];
};
// The process's record, all zero at start.
extern IdentityRecord g_identity;
// The record as it lies on flash (little-endian) and back.
void EncodeIdentity(const IdentityRecord& record, uint8_t out[kIdentitySize]);
IdentityRecord DecodeIdentity(const uint8_t in[kIdentitySize]);

// How CopyPartition treats the identity record.
enum IdentityMode : int {
    IdentityNone = 0,      // plain copy
    IdentityFromFile = 1,  // stamp the process's record (serial file and keypad) into the first block
    IdentityFromFlash = 2  // take the record from the partition's first block, then stamp it
};
// Fills g_identity from "serial.dat" ("serialonly.dat") or from the loader partition.
IdentityMode ReadIdentity();
// Parses the text of a serial file (its first 13 bytes) into the three numbers of a record.
void ParseSerial(const char* text, IdentityRecord* record);
// Whether the text of a serial file holds the numbers: two digits, a separator, one to four digits, and
// when the text goes on, a separator and at most five digits; a field may end with blanks or a line end.
bool SerialTextValid(const char* text);
// Whether the first `got` bytes of a serial file (at most kSerialFileBytes) give the device a serial
// number: no NUL byte among them and a valid text. Otherwise the device keeps its own.
bool SerialFileUsable(const char* bytes, size_t got);

constexpr int kCopyDone = 1;
constexpr int kCopyFailed = 0;
// Copies an open image onto an open partition in 64 KiB blocks, each block filled whole (up to the end of
// the image) whatever a single read gives, read back after writing, and the partition synced at the end.
// kCopyDone, or kCopyFailed after a failed write or image read, in which case both descriptors have been
// closed. `size`, when not negative, is the image's length measured before the writing began: an image
// that ends before it (or goes on past it) is a failed copy, never a partition written short.
int CopyPartition(const char* name, int image, int partition, IdentityMode mode, off_t size = -1);
// The same with the image's bytes already held in memory (`image` is only closed on failure).
int CopyHeldImage(const char* name, int image, const uint8_t* bytes, size_t size, int partition,
                  IdentityMode mode);

// Writes one whole block at block number `block` of a partition; `scratch` is a second block buffer.
// With read-back on, a block that already holds the bytes is not written again, and a written block is
// read back and written once more when it differs.
enum FlashBlockResult : int {
    kBlockWritten = 0,
    kBlockAlreadyThere = 1,
    kBlockNothingWritten = 2,  // the write wrote nothing
    kBlockWriteFailed = 3,     // an error or a short write
    kBlockDiffers = 4          // still reads back otherwise after the second write
};
int WriteFlashBlock(int partition, uint32_t block, const uint8_t* data, uint8_t* scratch);
// On by default; a measurement of the bare copy switches it off.
extern bool g_flashReadBack;

// Reads until `count` bytes are in or the file ends, however little each read gives; -1 on an error.
ssize_t ReadFull(int fd, void* buf, size_t count);

constexpr int kIdentityWritten = 0;
constexpr int kIdentityNotWritten = 1;
// Writes g_identity alone into the loader partition.
int WriteIdentity();

// Reads a number of `count` digits from the keypad, speaking each digit; -1 when cancelled or empty.
// `question` is the prompt that asked for it: after a silence it is asked again, with the digits so far.
int EnterNumber(int count, Prompt question);

// ---- Special modes ----
void ConfirmErase();
void EraseBookmarks();
// Writes a fresh profile block at the start of "/dev/flh3"; 0, or -1 when it could not.
int FlushBookmarks();
// Bytes the erase writes over the start of "/dev/flh3".
constexpr int kEraseBlockSize = 128;
