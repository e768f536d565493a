// What a flash partition must hold after an image has been copied onto it, worked out from the rules of
// the partition writer: the image in whole 64 KiB blocks; a short last block completed by what the block
// buffer held before (the partition's first block for the first, the previous image block otherwise);
// the identity record, when given, at bytes 16 to 47 of the first block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace updatetest {

using Bytes = std::vector<uint8_t>;
constexpr size_t kFlashBlockBytes = 65536;

// A pattern that differs from block to block and from byte to byte, so that misplaced bytes show.
inline Bytes Pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// `blocks` image blocks written (all of them when -1); `record` 32 bytes or empty.
inline Bytes ExpectedCopy(const Bytes& image, const Bytes& before, const Bytes& record, long blocks = -1) {
    const size_t k = kFlashBlockBytes;
    size_t count = blocks < 0 ? (image.size() + k - 1) / k : static_cast<size_t>(blocks);
    Bytes out = before;
    Bytes buffer(before.begin(), before.begin() + static_cast<long>(std::min(k, before.size())));
    buffer.resize(k, 0);
    for (size_t b = 0; b < count; ++b) {
        size_t n = std::min(k, image.size() - b * k);
        std::memcpy(buffer.data(), image.data() + b * k, n);
        if (b == 0 && record.size() == 32) std::memcpy(buffer.data() + 16, record.data(), 32);
        std::memcpy(out.data() + b * k, buffer.data(), k);
    }
    return out;
}

}  // namespace updatetest
