// The device table of the simulated player and the devices that need no file of their own.
#include "platform/sim/sim_devices.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>
#include <string>

#include "platform/sim/sim_config.h"
#include "platform/sim/sim_flash.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_sound.h"

namespace sim {

ssize_t Device::Read(int fd, void* buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t Device::Write(int fd, const void* buf, size_t count) {
    return ::write(fd, buf, count);
}
off_t Device::Seek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int Device::Fsync(int fd) {
    return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}

int Device::Ioctl(int, unsigned long, void*, long) {
    errno = ENOTTY;
    return -1;
}

namespace {
// The emulated device behind each open descriptor. A lookup takes no lock, so that a thread stopped by a
// fault in the middle of a device call cannot stop the others' calls (the ending's above all). Devices are
// kept for the life of the process once registered: a thread may still be using one that was closed.
constexpr int kMaxHandles = 4096;
std::atomic<Device*> g_slots[kMaxHandles];
std::mutex g_ownedLock;
std::vector<std::shared_ptr<Device>>& Owned() {
    static auto* owned = new std::vector<std::shared_ptr<Device>>;  // never destroyed
    return *owned;
}

int OpenPeer(const std::string& peerPath, int flags) {
    if (peerPath.empty()) {
        errno = ENOENT;
        return -1;
    }
    return ::open(peerPath.c_str(), flags | O_CLOEXEC);
}

// The serial line: a pseudo-terminal whose far side is the co-processor emulator.
int OpenSerial(int flags, int) {
    return OpenPeer(GetConfig().ttyPath, flags);
}

int OpenKeyboard(int flags, int) {
    int fd = OpenPeer(GetConfig().kbPath, flags);
    if (fd >= 0) RegisterDevice(fd, NewKeyboardDevice());
    return fd;
}

struct Emulation {
    const char* path;
    int (*open)(int flags, int mode);
};

// Every device node the updater opens, with its emulation. A node not listed here resolves to a plain
// file under the root's dev/ folder.
const Emulation kEmulations[] = {
    {"/dev/ttyS1", OpenSerial}, {"/dev/kb", OpenKeyboard}, {"/dev/flh0", OpenFlh<0>},
    {"/dev/flh1", OpenFlh<1>},  {"/dev/flh2", OpenFlh<2>}, {"/dev/flh3", OpenFlh<3>},
    {"/dev/flh4", OpenFlh<4>},  {"/dev/flh5", OpenFlh<5>}, {"/dev/dsp", OpenSound},
    {"/dev/mixer", OpenMixer},
};
}  // namespace

int OpenDevice(const char* path, int flags, int mode, bool* handled) {
    for (const Emulation& e : kEmulations) {
        if (std::strcmp(e.path, path) == 0) {
            *handled = true;
            return e.open(flags, mode);
        }
    }
    return OpenImageWithFault(path, flags, mode, handled);
}

std::shared_ptr<Device> DeviceFor(int fd) {
    if (fd < 0 || fd >= kMaxHandles) return nullptr;
    Device* device = g_slots[fd].load();
    // The table owns the device for good: the pointer handed out shares no ownership.
    return device ? std::shared_ptr<Device>(std::shared_ptr<Device>(), device) : nullptr;
}

void ForgetDevice(int fd) {
    if (fd < 0 || fd >= kMaxHandles) return;
    Device* gone = g_slots[fd].exchange(nullptr);
    if (gone) gone->Closing(fd);
}

void RegisterDevice(int fd, std::shared_ptr<Device> device) {
    if (fd < 0 || fd >= kMaxHandles || !device) return;
    {
        std::lock_guard<std::mutex> lock(g_ownedLock);
        Owned().push_back(device);
    }
    g_slots[fd].store(device.get());
}

int NewHandle() {
    return ::eventfd(0, EFD_CLOEXEC);
}

}  // namespace sim
