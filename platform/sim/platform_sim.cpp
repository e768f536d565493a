// The simulated player behind the platform seam. Fixed absolute paths resolve inside the device root,
// device nodes are emulated, time runs on the simulation clock, and the system actions (restart,
// hand-over, unmount, sync) are recorded as transcript events instead of being carried out.
// Nothing here can restart the machine, unmount anything or open a real device node.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_devices.h"
#include "platform/sim/sim_sound.h"

namespace plat {

std::string MapPath(const char* path) {
    if (!path) return std::string();
    if (path[0] != '/') return path;
    return sim::GetConfig().root + path;
}

int Open(const char* path, int flags, int mode) {
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    bool handled = false;
    int fd = sim::OpenDevice(path, flags, mode, &handled);
    if (handled) return fd;
    return ::open(MapPath(path).c_str(), flags | O_CLOEXEC, mode);
}

int Close(int fd) {
    sim::ForgetDevice(fd);
    return ::close(fd);
}

ssize_t Read(int fd, void* buf, size_t count) {
    if (auto dev = sim::DeviceFor(fd)) return dev->Read(fd, buf, count);
    return ::read(fd, buf, count);
}

ssize_t Write(int fd, const void* buf, size_t count) {
    if (auto dev = sim::DeviceFor(fd)) return dev->Write(fd, buf, count);
    return ::write(fd, buf, count);
}

off_t Seek(int fd, off_t offset, int whence) {
    if (auto dev = sim::DeviceFor(fd)) return dev->Seek(fd, offset, whence);
    return ::lseek(fd, offset, whence);
}

int Fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

// A simulated partition with its write cache on (`flash cache on`) writes what it holds; otherwise the
// data is already where every later read finds it.
int Fsync(int fd) {
    if (auto dev = sim::DeviceFor(fd)) return dev->Fsync(fd);
    return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}

// Every read of a simulated partition already comes from the partition.
int DropCached(int fd, off_t, size_t) {
    return Fsync(fd);
}

int Ioctl(int fd, unsigned long request, void* arg) {
    if (auto dev = sim::DeviceFor(fd)) return dev->Ioctl(fd, request, arg, reinterpret_cast<long>(arg));
    errno = ENOTTY;  // no real device node is ever asked anything
    return -1;
}

int IoctlValue(int fd, unsigned long request, long arg) {
    if (auto dev = sim::DeviceFor(fd)) return dev->Ioctl(fd, request, nullptr, arg);
    errno = ENOTTY;
    return -1;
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
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    return ::stat(MapPath(path).c_str(), st);
}

int ScanDir(const char* dir, struct dirent*** list, int (*filter)(const struct dirent*),
            int (*compare)(const struct dirent**, const struct dirent**)) {
    if (!dir) {
        errno = EFAULT;
        return -1;
    }
    return ::scandir(MapPath(dir).c_str(), list, filter, compare);
}

int Chdir(const char* path) {
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    return ::chdir(MapPath(path).c_str());
}

uint64_t NowUs() {
    return sim::NowUs();
}

void SleepUs(uint64_t us) {
    int64_t ns = sim::RealNsFor(us);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

struct timespec DeadlineAfterUs(uint64_t us) {
    int64_t ns = sim::RealNsFor(us);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t total = static_cast<int64_t>(ts.tv_nsec) + ns % 1000000000;
    ts.tv_sec += static_cast<time_t>(ns / 1000000000 + total / 1000000000);
    ts.tv_nsec = static_cast<long>(total % 1000000000);
    return ts;
}

// With --as-init the program is told it is process 1 until it forks; its worker is told its parent is 1.
int GetPid() {
    if (sim::GetConfig().asInit && !sim::IsForkedWorker()) return 1;
    return static_cast<int>(::getpid());
}

int GetParentPid() {
    if (sim::GetConfig().asInit && sim::IsForkedWorker()) return 1;
    return static_cast<int>(::getppid());
}

int Fork() {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        sim::SetForkedWorker();
        sim::Emit("worker", "\"pid\":" + std::to_string(::getpid()));
    }
    return static_cast<int>(pid);
}

int WaitPid(int pid, int* status, int options) {
    return static_cast<int>(::waitpid(pid, status, options));
}

namespace {
// Flushes the output streams whose lock is free: a thread stopped by a fault inside a print holds its
// stream for ever, and the end of the program must not wait on it.
void FlushWhatCanBeFlushed() {
    for (FILE* stream : {stdout, stderr}) {
        if (ftrylockfile(stream) != 0) continue;
        fflush(stream);
        funlockfile(stream);
    }
}

bool IsSupervisor() {
    const sim::Config& c = sim::GetConfig();
    return (c.asInit && !sim::IsForkedWorker()) || ::getpid() == 1;
}
}  // namespace

// The hand-over is recorded, and the player application under the root (a harmless stand-in that a test
// put there) is really started. Without one, or when it cannot be started, the exec fails as it would on
// the player: an `exec-failed` event, and the program goes on.
int Exec(const char* path, char* const argv[]) {
    std::string real = MapPath(path);
    std::string fields = "\"path\":" + sim::JsonString(path ? path : "");
    if (!path || ::access(real.c_str(), X_OK) != 0) {
        int error = path ? errno : EFAULT;
        sim::Emit("exec-failed", fields + ",\"errno\":" + std::to_string(error), true);
        errno = error;
        return -1;
    }
    std::string words;
    for (int i = 0; argv && argv[i]; ++i) words += (i ? "," : "") + sim::JsonString(argv[i]);
    sim::SoundPlayedUntilNow();
    sim::Emit(
        "handover",
        fields + ",\"argv\":[" + words + "],\"by\":\"" + (IsSupervisor() ? "supervisor" : "worker") + "\"",
        true);
    FlushWhatCanBeFlushed();
    ::execv(real.c_str(), argv);
    int error = errno;
    sim::Emit("exec-failed", fields + ",\"errno\":" + std::to_string(error), true);
    errno = error;
    return -1;
}

void Exit(int status) {
    sim::SoundPlayedUntilNow();
    FlushWhatCanBeFlushed();
    ::_exit(status);
}

void Sync() {
    sim::Emit("sync");
}

int Umount(const char* path) {
    sim::Emit("unmount", "\"path\":" + sim::JsonString(path ? path : ""));
    return 0;
}

int Reboot(int command) {
    sim::SoundPlayedUntilNow();
    char fields[48];
    std::snprintf(fields, sizeof fields, "\"command\":\"0x%08x\"", static_cast<unsigned>(command));
    sim::Emit("restart", fields, true);
    FlushWhatCanBeFlushed();
    ::_exit(0);
}

int Nice(int) {
    return 0;
}

void NotePrompt(const char* path) {
    sim::Emit("prompt", "\"path\":" + sim::JsonString(path ? path : ""));
    sim::PromptOpened(path ? path : "");
}

void NotePromptSoundEnd(int fd) {
    sim::PromptSoundEnded(fd);
}

void NoteKeyWait(unsigned awaited) {
    if (awaited == 0) {
        sim::Emit("key-wait-end");
    } else {
        sim::Emit("key-wait", "\"roles\":" + std::to_string(awaited));
    }
}

void NoteThread(const char* role) {
    sim::Emit("thread",
              "\"role\":" + sim::JsonString(role ? role : "") +
                  ",\"pid\":" + std::to_string(static_cast<long>(::getpid())) +
                  ",\"tid\":" + std::to_string(static_cast<long>(::gettid())),
              true);
}

}  // namespace plat
