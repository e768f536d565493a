// The one seam between the updater and the operating system / the player's board.
//
// Two implementations exist and are chosen at link time:
//   platform/board: the real Linux calls on the real paths (only the `updater` target links it);
//   platform/sim:   the simulated player (updater-sim and the tests link it).
// The subsystems call these functions exactly where Linux code would call the system, so the code reads
// the same on both builds. Fixed absolute paths ("/dev/flh0", "/cdrom/TavoUpdate/", "/lpn/lpn1", ...)
// are given as they are on the player; the simulated player resolves them inside its device root.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace plat {

// ---- Files and devices ----
// The path a file really has on this build ("/dev/flh0" stays itself on the board).
std::string MapPath(const char* path);
int Open(const char* path, int flags, int mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
off_t Seek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat* st);
// Waits until what was written to the descriptor is on the device.
int Fsync(int fd);
// Makes the next read of the range come from the device itself, not from what the system keeps of it in
// memory: what was written there is put on the device first (-1 with errno when that failed).
int DropCached(int fd, off_t offset, size_t length);
// Device requests: Ioctl passes a pointer argument, IoctlValue an integer argument.
int Ioctl(int fd, unsigned long request, void* arg);
int IoctlValue(int fd, unsigned long request, long arg);
int TcGetAttr(int fd, struct termios* settings);
int TcSetAttr(int fd, int when, const struct termios* settings);
int TcFlush(int fd, int queue);
// A read-only stdio stream over a descriptor from Open: its reads, seeks and close go through this layer.
// Takes the descriptor: it is closed with the stream, or at once when no stream can be made (nullptr).
FILE* StreamOf(int fd);
int Stat(const char* path, struct stat* st);
int ScanDir(const char* dir, struct dirent*** list, int (*filter)(const struct dirent*),
            int (*compare)(const struct dirent**, const struct dirent**));
int Chdir(const char* path);

// ---- Time ----
// Microseconds on the monotonic clock (the simulation clock on the simulated player).
uint64_t NowUs();
void SleepUs(uint64_t us);
// An absolute CLOCK_REALTIME deadline `us` microseconds of this build's time from now, for sem_timedwait
// and pthread_cond_timedwait.
struct timespec DeadlineAfterUs(uint64_t us);

// ---- Processes and the system ----
int GetPid();
int GetParentPid();
int Fork();
int WaitPid(int pid, int* status, int options);
// Replaces the program; returns -1 only when that failed.
int Exec(const char* path, char* const argv[]);
[[noreturn]] void Exit(int status);
void Sync();
int Umount(const char* path);
// Restarts the machine with the given reboot command; returns -1 only when that failed.
int Reboot(int command);
// Raises the calling thread's scheduling priority (nice value); returns the system's result.
int Nice(int increment);

// ---- Trace ----
// The prompt player tells which prompt file it opened (the simulated player writes it to its transcript).
void NotePrompt(const char* path);
// A thread tells its role ("main", "keys", "prompts", "audio", "pic", "signals") once it runs, so that the
// simulated player can aim a signal at it.
void NoteThread(const char* role);
// A wait for a key begins (`awaited`: the roles of the keys it takes, as bits of the key table; never 0)
// or ends (0).
void NoteKeyWait(unsigned awaited);
// The sound output has handed the sound device `fd` the last sound of the prompt the prompt player noted
// longest ago and not yet ended (or dropped what was left of it). Once the device has played what it holds,
// that prompt has been heard; the simulated player tells when. `fd` is -1 when no output runs.
void NotePromptSoundEnd(int fd);

}  // namespace plat
