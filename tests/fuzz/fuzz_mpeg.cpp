// libFuzzer target: arbitrary bytes as an MPEG audio file, through the decoder's public operations.
// The property: no crash, no undefined behaviour, no endless loop.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/va_malloc.h"
#include "mpeg/decoder.h"
#include "mpeg/mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file) return 0;
    // The input's length picks the way it is read: the prompt player's 512-byte requests, several
    // frames per call, or a start past the first frames (which primes the decoder by seeking).
    long start = size % 3 == 0 ? 40 : 0;
    long end = size % 5 == 0 ? -static_cast<long>(size / 2) - 2 : -1;
    int request = size % 2 ? 512 : 20000;
    MpegDecoder* d = NewMPEGFromStream(file, start, end);
    if (!d) return 0;
    while (AudioBlock* block = ReadMPEG(request, d)) {
        if (block->size < 0) __builtin_trap();
        va_free(block);
    }
    (void)MPEGTimeLeft(d);
    FreeMPEG(d);
    return 0;
}
