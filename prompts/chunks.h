// The chunk reader: a byte range of an open file, handed out in blocks.
#pragma once

#include <sys/types.h>

#include "common/types.h"

struct SampleReader {
    int fd;          // not owned: the reader never closes it
    off_t start;     // first byte of the range
    off_t end;       // one past the last byte
    off_t position;  // next byte to read
};

SampleReader* NewGetBuffer(int fd, off_t start, off_t end);
// The next chunk of at most `size` bytes as a block holding the raw bytes; null at the end, on a read
// error, or for a null reader or a size of 0.
AudioBlock* GetBuffer(int size, SampleReader* reader);
void FreeGetBuffer(SampleReader* reader);
