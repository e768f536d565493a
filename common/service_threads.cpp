/*
 * Keeps a fixed table of wake functions that StopServiceThreads calls in order of registration.
 */
#include "common/service_threads.h"

#include <atomic>

namespace {
constexpr int kMaxThreads = 8;
std::atomic<void (*)()> g_wake[kMaxThreads];
std::atomic<int> g_count{0};
std::atomic<bool> g_stopped{false};
}  // namespace

void RegisterServiceThread(void (*wake)()) {
    int n = g_count.fetch_add(1);
    if (n < kMaxThreads) g_wake[n].store(wake);
}

void StopServiceThreads() {
    // Set before the wakes, so a woken thread already finds it.
    g_stopped.store(true);
    int n = g_count.load();
    for (int i = 0; i < n && i < kMaxThreads; ++i) {
        void (*wake)() = g_wake[i].load();
        // Null also covers a slot counted but not yet filled.
        if (wake) wake();
    }
}

bool ServiceThreadsStopped() {
    return g_stopped.load();
}
