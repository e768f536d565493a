// A stdio stream over a descriptor of this layer, for readers written against FILE (the MPEG decoder).
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace plat {
namespace {
int FdOf(void* cookie) {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}
ssize_t StreamRead(void* cookie, char* buf, size_t size) {
    return Read(FdOf(cookie), buf, size);
}
int StreamSeek(void* cookie, off64_t* offset, int whence) {
    off_t at = Seek(FdOf(cookie), static_cast<off_t>(*offset), whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}
int StreamClose(void* cookie) {
    return Close(FdOf(cookie));
}
}  // namespace

FILE* StreamOf(int fd) {
    if (fd < 0) return nullptr;
    cookie_io_functions_t io = {StreamRead, nullptr, StreamSeek, StreamClose};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "r", io);
    if (!stream) Close(fd);
    return stream;
}
}  // namespace plat
