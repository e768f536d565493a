// The worker's service threads, so that the hand-over path can stop them all before it leaves.
#pragma once

#include <pthread.h>

void RegisterServiceThread(pthread_t thread);
// Cancels every registered thread except the caller.
void StopServiceThreads();
