#include "update/drain.h"

#include <cstdio>

#include "audio/sound_wait.h"
#include "common/run_ending.h"

namespace {
// The update waits long for its sound: nothing else is under way meanwhile.
constexpr uint64_t kStallUs = 10000000;
}  // namespace

void WaitUntilPlayed(int (*pending)(), int audioQueue, uint64_t pollUs) {
    if (!WaitWhileSoundMoves([pending] { return pending() == 0; }, audioQueue, pollUs, kStallUs,
                             ParkIfEnding))
        printf("Sound output stalled, not waiting any longer\n");
}
