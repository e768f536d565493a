// The real system calls of the player's board, on the real paths.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace plat {

// Paths are used as they are; a null one becomes an empty string, since std::string can't be built
// from null.
std::string MapPath(const char* path) {
    return path ? path : "";
}
int Open(const char* path, int flags, int mode) {
    return ::open(path, flags, mode);
}
int Close(int fd) {
    return ::close(fd);
}
ssize_t Read(int fd, void* buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t Write(int fd, const void* buf, size_t count) {
    return ::write(fd, buf, count);
}
off_t Seek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int Fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int Fsync(int fd) {
    return ::fsync(fd);
}
// Writes the range out and waits for it, then asks the kernel to drop its cached pages, so that a
// later read can come from the device. A length of 0 reaches to the end of the file in both calls.
int DropCached(int fd, off_t offset, size_t length) {
    off_t bytes = static_cast<off_t>(length);
    if (::sync_file_range(fd, offset, bytes,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) !=
        0)
        return -1;
    int err = ::posix_fadvise(fd, offset, bytes, POSIX_FADV_DONTNEED);  // clean pages only: written above
    // posix_fadvise returns its error number instead of setting errno, so it is copied there to
    // match the other wrappers.
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}
int Ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
int IoctlValue(int fd, unsigned long request, long arg) {
    return ::ioctl(fd, request, arg);
}
int TcGetAttr(int fd, struct termios* settings) {
    return ::tcgetattr(fd, settings);
}
int TcSetAttr(int fd, int when, const struct termios* settings) {
    return ::tcsetattr(fd, when, settings);
}
int TcFlush(int fd, int queue) {
    return ::tcflush(fd, queue);
}
int Stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
// On success the caller frees each entry and then the list, as scandir allocates them with malloc.
int ScanDir(const char* dir, struct dirent*** list, int (*filter)(const struct dirent*),
            int (*compare)(const struct dirent**, const struct dirent**)) {
    return ::scandir(dir, list, filter, compare);
}
int Chdir(const char* path) {
    return ::chdir(path);
}

uint64_t NowUs() {
    struct timespec ts;
    // Monotonic time doesn't jump when the wall clock is set, so the difference between two calls
    // holds as a duration.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepUs(uint64_t us) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000u);
    ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
    // An interrupted nanosleep writes the time left back into ts, so the loop sleeps the remainder
    // rather than starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The result is an absolute wall-clock time, the form pthread_cond_timedwait takes by default, so
// setting the clock moves the deadline.
struct timespec DeadlineAfterUs(uint64_t us) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Both terms are below one second, so the carry is at most 1: at 900,000,000 ns, a wait of
    // 1,200,000 us gives 1,100,000,000 here, hence 2 more seconds and 100,000,000 ns.
    uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + (us % 1000000u) * 1000u;
    ts.tv_sec += static_cast<time_t>(us / 1000000u + ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

int GetPid() {
    return static_cast<int>(::getpid());
}
int GetParentPid() {
    return static_cast<int>(::getppid());
}
int Fork() {
    return static_cast<int>(::fork());
}
int WaitPid(int pid, int* status, int options) {
    return static_cast<int>(::waitpid(pid, status, options));
}
int Exec(const char* path, char* const argv[]) {
    return ::execv(path, argv);
}
// The output is flushed where its lock is free (a thread stopped by a fault inside a print holds its
// stream for ever), and the process leaves without running destructors under its other threads' feet.
void Exit(int status) {
    for (FILE* stream : {stdout, stderr}) {
        if (ftrylockfile(stream) != 0) continue;
        // The lock is already held here; stdio locks are recursive within a thread, so fflush can
        // take it again.
        fflush(stream);
        funlockfile(stream);
    }
    ::_exit(status);
}
void Sync() {
    ::sync();
}
int Umount(const char* path) {
    return ::umount(path);
}
int Reboot(int command) {
    return ::reboot(command);
}
// -1 can be a valid new nice value, so a caller telling failure apart must clear errno first.
int Nice(int increment) {
    return ::nice(increment);
}
void NotePrompt(const char*) {}
void NoteThread(const char*) {}
void NoteKeyWait(unsigned) {}
void NotePromptSoundEnd(int) {}

}  // namespace plat
