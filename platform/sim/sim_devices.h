// Device emulations of the simulated player. Each open device node gets a Device object keyed by the
// descriptor the platform layer handed out; reads, writes and requests on that descriptor go to it.
#pragma once

#include <sys/types.h>
#include <memory>

namespace sim {

class Device {
   public:
    virtual ~Device() = default;
    // Defaults pass straight to the descriptor (a file under the root, a pseudo-terminal, ...).
    virtual ssize_t Read(int fd, void* buf, size_t count);
    virtual ssize_t Write(int fd, const void* buf, size_t count);
    virtual off_t Seek(int fd, off_t offset, int whence);
    // Waits until what was written is on the device (default: nothing to wait for).
    virtual int Fsync(int fd);
    // A request on the device; `arg` is the pointer form, `value` the integer form of the argument.
    // Default: ENOTTY.
    virtual int Ioctl(int fd, unsigned long request, void* arg, long value);
    virtual void Closing(int fd) { (void)fd; }
};

// Opens the emulation of a fixed device path ("/dev/kb", "/dev/dsp", ...). Returns the descriptor, or
// -1 with errno set. `handled` is false when no emulation owns the path (the caller then opens the path
// inside the root as a plain file).
int OpenDevice(const char* path, int flags, int mode, bool* handled);

// The device behind a descriptor, or null for a plain file.
std::shared_ptr<Device> DeviceFor(int fd);
void ForgetDevice(int fd);
void RegisterDevice(int fd, std::shared_ptr<Device> device);

// A descriptor that refers to nothing real (for emulated devices that have no file behind them).
int NewHandle();

}  // namespace sim
