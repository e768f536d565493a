#include "sim/live_sound.h"

#include <alsa/asoundlib.h>

namespace sim {
namespace {

constexpr unsigned kLatencyUs = 250000;  // room for the simulated device's buffer and a little more

// ALSA's own messages (a device that is not there, a configuration it does not like) would scroll over the
// terminal before the run: the one line updater-sim prints says what matters.
void Silent(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

AlsaOutput::~AlsaOutput() {
    if (pcm_) snd_pcm_close(pcm_);
}

bool AlsaOutput::Usable(std::string* why) {
    snd_lib_error_set_handler(Silent);
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        *why = "ALSA device \"" + device_ + "\": " + snd_strerror(err);
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}

bool AlsaOutput::Configure(int rate, int channels) {
    if (pcm_ && rate == rate_ && channels == channels_) return true;
    if (!pcm_ && snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        failed_ = true;
        return false;
    }
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1, kLatencyUs) < 0) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        failed_ = true;
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    return true;
}

void AlsaOutput::Play(const void* data, size_t bytes, int rate, int channels) {
    if (failed_ || channels < 1 || !Configure(rate, channels)) return;
    const auto* at = static_cast<const char*>(data);
    auto frames = static_cast<snd_pcm_uframes_t>(bytes / (2 * static_cast<size_t>(channels)));
    for (int tries = 0; frames > 0 && tries < 2; ++tries) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, at, frames);
        if (n == -EAGAIN) return;  // the device is full: this much is not heard
        if (n < 0) {
            // An underrun after a silence, or a suspended device: start it again and try once more.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
            continue;
        }
        at += static_cast<size_t>(n) * 2 * static_cast<size_t>(channels);
        frames -= static_cast<snd_pcm_uframes_t>(n);
    }
}

}  // namespace sim
