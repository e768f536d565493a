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
    int lastBlocks = AudioPending(audioQueue);
    while (pending() != 0) {
        plat::SleepUs(pollUs);
        ParkIfEnding();
        int blocks = AudioPending(audioQueue);
        uint64_t now = plat::NowUs();
        if (blocks != lastBlocks) {
            lastBlocks = blocks;
            lastMove = now;
        } else if (now - lastMove > kStallUs) {
            printf("Sound output stalled, not waiting any longer\n");
            return;
        }
    }
}
