// Waiting until queued sound has been played.
#pragma once

#include <cstdint>

// Polls `pending` every `pollUs` until it gives 0. Gives up with a console line when the device has taken
// no sound of audio queue `audioQueue` for ten seconds, so that a stuck sound output cannot hold the run for
// ever.
void WaitUntilPlayed(int (*pending)(), int audioQueue, uint64_t pollUs);
