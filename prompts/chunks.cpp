/*
 * Hands out a byte range of a file in order, seeking to the reader's own position before each
 * read, so the descriptor's offset may move between calls.
 */
#include "prompts/chunks.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/va_malloc.h"
#include "platform/platform.h"

SampleReader* NewGetBuffer(int fd, off_t start, off_t end) {
    auto* r = static_cast<SampleReader*>(va_malloc(sizeof(SampleReader)));
    if (!r) {
        fprintf(stderr, "NewGetBuffer(): out of memory\n");
        return nullptr;
    }
    r->fd = fd;
    r->start = start;
    r->end = end;
    r->position = start;
    return r;
}

AudioBlock* GetBuffer(int size, SampleReader* reader) {
    if (!reader || size <= 0 || reader->position >= reader->end) return nullptr;
    off_t left = reader->end - reader->position;
    // The last chunk is cut to the range: with 100 bytes left and a size of 128, n is 100.
    int32_t n = left < size ? static_cast<int32_t>(left) : size;
    AudioBlock* block = NewAudioBlock(n);
    if (!block) {
        fprintf(stderr, "GetBuffer(): out of memory\n");
        return nullptr;
    }
    ssize_t got = -1;
    if (plat::Seek(reader->fd, reader->position, SEEK_SET) == reader->position) {
        got = plat::Read(reader->fd, BlockSamples(block), static_cast<size_t>(n));
    }
    if (got < 0) {
        fprintf(stderr, "GetBuffer(): read(): %s\n", strerror(errno));
        va_free(block);
        return nullptr;
    }
    if (got == 0) {
        va_free(block);
        return nullptr;
    }
    // A short read is no error: the block shrinks to what arrived and the next call resumes right
    // after it.
    block->size = static_cast<int32_t>(got);
    reader->position += got;
    return block;
}

void FreeGetBuffer(SampleReader* reader) {
    va_free(reader);
}
