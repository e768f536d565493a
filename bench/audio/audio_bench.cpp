// audio-bench [SECONDS]: the CPU the audio output costs per second of sound it plays.
//
// 1. The conversion alone (mono to stereo and rate conversion, the integer arithmetic of every block),
//    on blocks as the prompt player makes them: 256 mono samples at 22050 Hz (ADPCM prompts, pauses,
//    clicks) and 1152 stereo frames at 48000 Hz (an MPEG-1 frame).
// 2. The whole output thread against the simulated sound device (its clock running fast, no recording):
//    choosing queues, converting, the junction ramp, the device requests and writes. Measured on the
//    thread's own CPU clock.
// Figures are CPU microseconds per second of sound and the share of one core that makes.
#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio/convert.h"
#include "common/va_malloc.h"
#include "platform/platform.h"
#include "platform/sim/sim_config.h"

namespace {

double CpuSeconds(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Path {
    const char* name;
    int rate;
    bool stereo;
    int frames;  // per block
};

const Path kPaths[] = {
    {"22050 Hz mono -> 44100 Hz stereo", 22050, false, 256},
    {"48000 Hz stereo -> 44100 Hz stereo", 48000, true, 1152},
};

AudioBlock* MakeBlock(const Path& p, int index) {
    int samples = p.frames * (p.stereo ? 2 : 1);
    AudioBlock* b = NewAudioBlock(samples * 2);
    for (int i = 0; i < samples; ++i)
        BlockSamples(b)[i] = static_cast<int16_t>((i * 37 + index * 11) % 20000 - 10000);
    return b;
}

void Report(const char* what, const Path& p, double cpu, double soundSeconds) {
    double perSecond = cpu / soundSeconds * 1e6;
    printf("  %-36s %-10s %8.0f us CPU per second of sound (%.3f %% of a core)\n", p.name, what, perSecond,
           perSecond / 1e4);
}

void ConversionOnly(const Path& p, double soundSeconds) {
    int blocks = static_cast<int>(soundSeconds * p.rate / p.frames);
    std::vector<AudioBlock*> input;
    for (int i = 0; i < blocks; ++i) input.push_back(MakeBlock(p, i));
    double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < blocks; ++i) {
        AudioBlock* b = input[static_cast<size_t>(i)];
        if (!p.stereo) b = MonoToStereo(b);
        va_free(ConvertTo44100(b, p.rate, i == 0));
    }
    double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    Report("convert", p, cpu, static_cast<double>(blocks) * p.frames / p.rate);
}

void WholeThread(const Path& p, double soundSeconds) {
    pthread_t thread;
    if (!AudioOutputRunning(&thread)) return;
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0) return;
    int blocks = static_cast<int>(soundSeconds * p.rate / p.frames);
    double start = CpuSeconds(clock);
    uint64_t simStart = plat::NowUs();
    for (int i = 0; i < blocks; ++i) {
        AudioFormat format =
            static_cast<AudioFormat>(p.rate) | (i == 0 ? kStreamStart : 0) | (p.stereo ? kStereo : 0);
        QueueAudio(MakeBlock(p, i), format, kAudioQueuePrompts);
    }
    while (AudioPending(kAudioQueuePrompts) != 0) plat::SleepUs(1000);
    double cpu = CpuSeconds(clock) - start;
    double played = static_cast<double>(plat::NowUs() - simStart) / 1e6;
    Report("thread", p, cpu, static_cast<double>(blocks) * p.frames / p.rate);
    printf("  %-36s %-10s %8.2f s of sound in %.2f simulated s\n", "", "",
           static_cast<double>(blocks) * p.frames / p.rate, played);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    if (seconds <= 0) seconds = 20;
    printf("audio-bench: %.0f s of sound per path\n", seconds);
    for (const Path& p : kPaths) ConversionOnly(p, seconds);

    sim::Config& c = sim::GetConfig();
    c.speed = 20;  // the simulated device plays 20 times faster than real time
    c.outDir.clear();
    InitAudio();
    for (const Path& p : kPaths) WholeThread(p, seconds);
    StopAudio();
    return 0;
}
