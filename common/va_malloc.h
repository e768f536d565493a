// Allocation wrappers used by the audio, prompt and decoder code.
// Thin layers over the C allocator so that a block is always released with the matching free,
// and so that a test can make the Nth allocation fail to reach the out-of-memory paths.
#pragma once

#include <cstddef>

void* va_malloc(std::size_t size);
void* va_calloc(std::size_t count, std::size_t size);
void* va_realloc(void* block, std::size_t size);
void va_free(void* block);

// Test hook: the allocation numbered n (counted from 1 after the call) and every later one fail
// while limit is active; 0 switches failures off.
void va_fail_after(long n);
