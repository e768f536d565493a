#include "common/service_threads.h"

#include <mutex>
#include <vector>

namespace {
std::mutex g_lock;
std::vector<pthread_t>& Threads() {
    static std::vector<pthread_t> threads;
    return threads;
}
}  // namespace

void RegisterServiceThread(pthread_t thread) {
    std::lock_guard<std::mutex> lock(g_lock);
    Threads().push_back(thread);
}

void StopServiceThreads() {
    std::vector<pthread_t> threads;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        threads.swap(Threads());
    }
    pthread_t self = pthread_self();
    for (pthread_t t : threads) {
        if (!pthread_equal(t, self)) pthread_cancel(t);
    }
}
