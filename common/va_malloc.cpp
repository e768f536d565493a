/*
 * Passes allocations to the C allocator unless a countdown shared by all three allocating wrappers
 * says to fail.
 */
#include "common/va_malloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> g_failCountdown{0};

bool ShouldFail() {
    long left = g_failCountdown.load(std::memory_order_relaxed);
    // After va_fail_after(3) two calls lower the count to 1 and the third fails.
    if (left <= 0) return false;
    if (left == 1) return true;  // stays at 1: every later allocation fails too
    g_failCountdown.fetch_sub(1, std::memory_order_relaxed);
    return false;
}
}  // namespace

void* va_malloc(std::size_t size) {
    return ShouldFail() ? nullptr : std::malloc(size);
}
void* va_calloc(std::size_t count, std::size_t size) {
    return ShouldFail() ? nullptr : std::calloc(count, size);
}
void* va_realloc(void* block, std::size_t size) {
    // A failed call leaves the old block allocated, and the caller still has to free it.
    return ShouldFail() ? nullptr : std::realloc(block, size);
}
void va_free(void* block) {
    std::free(block);
}
void va_fail_after(long n) {
    g_failCountdown.store(n, std::memory_order_relaxed);
}

#include "common/types.h"

AudioBlock* NewAudioBlock(int32_t bytes) {
    // Converted to size_t, a negative count would become a huge size.
    if (bytes < 0) return nullptr;
    auto* block = static_cast<AudioBlock*>(va_malloc(sizeof(AudioBlock) + static_cast<std::size_t>(bytes)));
    if (block) block->size = bytes;
    return block;
}
