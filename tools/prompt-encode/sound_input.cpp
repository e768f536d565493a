#include "tools/prompt-encode/sound_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr sf_count_t kMaxFrames = sf_count_t{1} << 31;  // far above any prompt (13 hours at 44100 Hz)

bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

std::string FormatName(int format) {
    SF_FORMAT_INFO major = {}, subtype = {};
    major.format = format & SF_FORMAT_TYPEMASK;
    subtype.format = format & SF_FORMAT_SUBMASK;
    std::string name =
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name ? major.name : "?";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0 && subtype.name)
        name += std::string(", ") + subtype.name;
    return name;
}

// -1 .. 1 back to 16 bits: a 16-bit recording comes back exactly.
int16_t ToSample(float v) {
    float scaled = std::nearbyint(v * 32768.0f);
    if (!(scaled > -32768.0f)) return -32768;  // NaN too
    if (scaled > 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

}  // namespace

bool ReadSoundFile(const std::string& path, int rate, SoundInput* input, std::string* error) {
    if (rate != 0 && (rate < kMinPromptRate || rate > kMaxPromptRate)) {
        return Fail(error, "rate " + std::to_string(rate) + " Hz: the player plays prompts of " +
                               std::to_string(kMinPromptRate) + " to " + std::to_string(kMaxPromptRate) +
                               " Hz");
    }
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) return Fail(error, std::strerror(errno));
    std::fclose(probe);
    SF_INFO info = {};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file) {
        return Fail(error, std::string("not a recording libsndfile can read (WAV, FLAC, AIFF ...): ") +
                               sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.samplerate < 1) return Fail(error, "no channels or no rate in the file");
    if (info.frames <= 0) return Fail(error, "no samples in the recording");
    if (info.frames > kMaxFrames) return Fail(error, "the recording is too long for a prompt");
    input->fileRate = info.samplerate;
    input->fileChannels = info.channels;
    input->format = FormatName(info.format);
    // Floating-point files keep their values; every other sample type reads as -1 .. 1.
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file.get(), frames.data(), info.frames);
    if (got <= 0) return Fail(error, std::string("no samples could be read: ") + sf_strerror(file.get()));
    std::vector<float> mono(static_cast<size_t>(got));
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
        mono[i] = sum / static_cast<float>(info.channels);
    }
    int target = rate;
    if (target == 0) target = std::clamp(info.samplerate, kMinPromptRate, kMaxPromptRate);
    input->rate = target;
    std::vector<float> out;
    if (target == info.samplerate) {
        out = std::move(mono);
    } else {
        double ratio = static_cast<double>(target) / info.samplerate;
        out.resize(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
        size_t done = 0;
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t failed = soxr_oneshot(info.samplerate, target, 1, mono.data(), mono.size(), nullptr,
                                           out.data(), out.size(), &done, nullptr, &quality, nullptr);
        if (failed) return Fail(error, std::string("resampling failed: ") + failed);
        out.resize(done);
    }
    if (out.empty()) return Fail(error, "no samples left at " + std::to_string(target) + " Hz");
    input->mono.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i) input->mono[i] = ToSample(out[i]);
    return true;
}
