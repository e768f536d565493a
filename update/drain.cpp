#include "update/drain.h"

#include <cstdio>

#include "audio/audio.h"
#include "common/run_ending.h"
#include "platform/platform.h"

namespace {
constexpr uint64_t kStallUs = 10000000;
}  // namespace

void WaitUntilPlayed(int (*pending)(), int audioQueue, uint64_t pollUs) {
    uint64_t lastMove = plat::NowUs();
    uint64_t lastBytes = AudioBytesWritten(audioQueue);
    while (pending() != 0) {
        plat::SleepUs(pollUs);
        ParkIfEnding();
        // Progress is sound of that queue handed to the device: a queue kept full while a long prompt
        // plays moves all the time, one that nobody empties does not.
        uint64_t bytes = AudioBytesWritten(audioQueue);
        uint64_t now = plat::NowUs();
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastMove = now;
        } else if (now - lastMove > kStallUs) {
            printf("Sound output stalled, not waiting any longer\n");
            return;
        }
    }
}
