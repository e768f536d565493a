// Waiting until queued sound has been played.
#pragma once

#include <cstdint>

#include "audio/audio.h"
#include "platform/platform.h"

// Every queue's sound counts as progress.
constexpr int kAnyAudioQueue = -1;

// Polls `done()` every `pollUs` until it holds (true). Progress is sound of queue `queue` (or of any queue)
// handed to the device: a queue kept full while a long prompt plays moves all the time, one that nobody
// empties does not. Gives up (false) once there has been no progress for `stallUs`, so that a stuck sound
// output cannot hold the run for ever. `between`, when given, runs after each pause.
template <typename Done>
bool WaitWhileSoundMoves(Done done, int queue, uint64_t pollUs, uint64_t stallUs,
                         void (*between)() = nullptr) {
    auto progress = [queue] {
        return queue == kAnyAudioQueue ? AudioBytesWritten() : AudioBytesWritten(queue);
    };
    uint64_t last = progress();
    uint64_t lastMove = plat::NowUs();
    while (!done()) {
        plat::SleepUs(pollUs);
        if (between) between();
        uint64_t now = plat::NowUs();
        uint64_t value = progress();
        if (value != last) {
            last = value;
            lastMove = now;
        } else if (now - lastMove > stallUs) {
            return false;
        }
    }
    return true;
}
