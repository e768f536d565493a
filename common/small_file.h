// The small text files of the disc and the device ("version.dat", "language.dat"), read without ever
// blocking.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads at most `max` bytes from the start of `path`. A FIFO, a device or a folder of that name is no
// file: it is never read (a FIFO would hold the dialogue for ever). The bytes read, or -1 when there is no
// regular file of that name or it cannot be read.
ssize_t ReadFileHead(const char* path, void* buffer, size_t max);
