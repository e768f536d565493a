/*
 * Reads the head of a regular file into the caller's buffer, adding no terminator.
 */
#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

ssize_t ReadFileHead(const char* path, void* buffer, size_t max) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before Fstat could
    // reject it.
    int fd = plat::Open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    ssize_t total = -1;
    if (plat::Fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        total = 0;
        while (static_cast<size_t>(total) < max) {
            ssize_t got =
                plat::Read(fd, static_cast<uint8_t*>(buffer) + total, max - static_cast<size_t>(total));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // An error discards the bytes already read: the caller gets all or -1.
                total = -1;
                break;
            }
            if (got == 0) break;
            total += got;
        }
    }
    plat::Close(fd);
    return total;
}
