// The worker's service threads (sound output, prompt player, heartbeat), so that the hand-over path can
// stop them before it leaves. They are stopped by asking, never cancelled: each one looks at
// `ServiceThreadsStopped` at every step of its loop and ends there; the wake function registered with it
// gets it out of a wait. Nobody waits for them to end (a thread stopped by a fault never would); an exit
// or an exec ends whatever is left.
#pragma once

// Registers a service thread's wake function (may be null: the thread never waits long). At most 8.
void RegisterServiceThread(void (*wake)());
// Asks every service thread to end; calls each wake function (which must not take a lock).
void StopServiceThreads();
bool ServiceThreadsStopped();
