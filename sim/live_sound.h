// The PC's sound output for `updater-sim --interactive`: the simulated sound device's samples played live
// on an ALSA device. Never waits: what the device cannot take at once is dropped.
#pragma once

#include <string>

#include "platform/sim/sim_sound.h"

struct _snd_pcm;

namespace sim {

class AlsaOutput : public LiveOutput {
   public:
    explicit AlsaOutput(std::string device) : device_(std::move(device)) {}
    ~AlsaOutput() override;
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Opens and closes the device once, to tell before the run whether there is sound (false with *why).
    bool Usable(std::string* why);
    void Play(const void* data, size_t bytes, int rate, int channels) override;

   private:
    bool Configure(int rate, int channels);

    std::string device_;
    _snd_pcm* pcm_ = nullptr;
    bool failed_ = false;  // the device could not be opened in this process: nothing more is tried
    int rate_ = 0;
    int channels_ = 0;
};

}  // namespace sim
