// Still-working ticks of the audio output, against the simulated sound device: where they land in the
// device's recording, and that they never touch a queued block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "common/va_malloc.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_sound.h"
#include "tests/support/audio_environment.h"

namespace {

const std::string& g_dir = testaudio::RecordingDir();

// One output for the whole program, as in the updater.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testaudio::AudioEnvironment);

// Samples in the recording so far. The recording holds every byte handed to the device since the output
// started, in order, so sample k of it is the one handed over when AudioBytesWritten() was 2k.
size_t RecordedCount() {
    struct stat st;
    std::string path = g_dir + "/" + sim::kSpokenWav;
    if (stat(path.c_str(), &st) != 0 || st.st_size < 44) return 0;
    return static_cast<size_t>(st.st_size - 44) / 2;
}

std::vector<int16_t> Recorded() {
    std::ifstream in(g_dir + "/" + sim::kSpokenWav, std::ios::binary);
    in.seekg(44);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

bool WaitFor(const std::function<bool()>& done, double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Waits until the recording holds `samples` samples.
void RecordUntil(size_t samples) {
    ASSERT_TRUE(WaitFor([&] { return RecordedCount() >= samples; })) << "the output stopped";
}

size_t Written() {
    return static_cast<size_t>(AudioBytesWritten() / 2);
}

// A tick no other sound of these tests makes: 100 frames (1000 + i, -1000 - i).
constexpr int kTickFrames = 100;
std::vector<int16_t> TickSamples() {
    std::vector<int16_t> s;
    for (int i = 0; i < kTickFrames; ++i) {
        s.push_back(static_cast<int16_t>(1000 + i));
        s.push_back(static_cast<int16_t>(-1000 - i));
    }
    return s;
}

AudioBlock* BlockOf(const std::vector<int16_t>& samples) {
    AudioBlock* b = NewAudioBlock(static_cast<int32_t>(samples.size() * 2));
    std::memcpy(BlockSamples(b), samples.data(), samples.size() * 2);
    return b;
}

bool StartTicks(int periodMs) {
    AudioBlock* tick = BlockOf(TickSamples());
    bool started = StartSilenceTicks(tick, periodMs);
    va_free(tick);
    return started;
}

// Sample positions where a whole tick starts, followed by its silent frame; `broken` counts the places
// where a tick starts but is not whole.
std::vector<size_t> TickOnsets(const std::vector<int16_t>& s, size_t from, int* broken = nullptr) {
    const std::vector<int16_t> tick = TickSamples();
    std::vector<size_t> onsets;
    for (size_t k = from; k + 1 < s.size(); k += 2) {
        if (s[k] != tick[0] || s[k + 1] != tick[1]) continue;
        if (k + tick.size() + 2 > s.size()) break;  // not all recorded yet
        bool whole = std::equal(tick.begin(), tick.end(), s.begin() + static_cast<std::ptrdiff_t>(k)) &&
                     s[k + tick.size()] == 0 && s[k + tick.size() + 1] == 0;
        if (whole) {
            onsets.push_back(k);
        } else if (broken) {
            ++*broken;
        }
    }
    return onsets;
}

constexpr int kPeriodMs = 200;
constexpr size_t kPeriodSamples = 44100 * kPeriodMs / 1000 * 2;
constexpr size_t kLateSamples = 44100 * kTickLateMs / 1000 * 2;

TEST(AudioTicks, TicksStartOnTheirGridToTheSampleAndStopWhenAsked) {
    size_t before = Written();
    ASSERT_TRUE(StartTicks(kPeriodMs));
    size_t after = Written();
    RecordUntil(after + 6 * kPeriodSamples);
    size_t stopped = 0;
    StopSilenceTicks();
    stopped = Written();
    RecordUntil(stopped + 4 * kPeriodSamples);

    std::vector<int16_t> s = Recorded();
    int broken = 0;
    std::vector<size_t> onsets = TickOnsets(s, before, &broken);
    EXPECT_EQ(broken, 0);
    ASSERT_GE(onsets.size(), 5u);
    // The first one period of output after the call (the call fell between `before` and `after`).
    EXPECT_GE(onsets[0], before + kPeriodSamples);
    EXPECT_LE(onsets[0], after + kPeriodSamples);
    for (size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_EQ(onsets[i] - onsets[i - 1], kPeriodSamples) << "tick " << i;
    }
    // None starts after the stop returned; the output goes on in silence.
    EXPECT_LE(onsets.back(), stopped);
    for (size_t k = onsets.back() + 2 * kTickFrames + 2; k < s.size(); ++k) ASSERT_EQ(s[k], 0) << k;
}

TEST(AudioTicks, ABlockAcrossATickInstantPlaysWholeAndTheTicksKeepTheirGrid) {
    ASSERT_TRUE(StartTicks(kPeriodMs));
    size_t start = Written();
    // Wait for a tick, so that the grid is known, then queue 0.5 s of sound: it spans two instants at
    // least. It starts at 0, so nothing ramps into it: every sample must come out as queued.
    std::vector<size_t> onsets;
    ASSERT_TRUE(WaitFor([&] {
        onsets = TickOnsets(Recorded(), start);
        return !onsets.empty();
    }));
    size_t grid = onsets[0];
    std::vector<int16_t> sound;
    for (int i = 0; i < 22050; ++i) {
        sound.push_back(static_cast<int16_t>(3 * (i % 5000)));
        sound.push_back(static_cast<int16_t>(-3 * (i % 5000)));
    }
    QueueAudio(BlockOf(sound), 44100 | kStereo | kStreamStart, kAudioQueuePrompts);
    size_t queued = Written();
    RecordUntil(queued + sound.size() + 4 * kPeriodSamples);
    StopSilenceTicks();

    std::vector<int16_t> s = Recorded();
    // The block, found by its first non-zero frame, is there sample for sample.
    size_t at = queued;
    while (at + 3 < s.size() && !(s[at + 2] == 3 && s[at + 3] == -3)) at += 2;
    ASSERT_LT(at + sound.size(), s.size()) << "the block is not in the recording";
    for (size_t k = 0; k < sound.size(); ++k)
        ASSERT_EQ(s[at + k], sound[k]) << "sample " << k << " of the block";
    size_t end = at + sound.size();
    // No tick inside it; the ones after it lie on the grid, and at least one follows it. An instant the
    // block covered comes right after it when the block ended at most kTickLateMs later, else not at all.
    int broken = 0;
    onsets = TickOnsets(s, start, &broken);
    EXPECT_EQ(broken, 0);
    size_t afterBlock = 0;
    for (size_t onset : onsets) {
        EXPECT_TRUE(onset + 2 * kTickFrames + 2 <= at || onset >= end)
            << "a tick at " << onset << " in the block";
        size_t late = (onset - grid) % kPeriodSamples;
        if (late != 0) {
            EXPECT_EQ(onset, end) << "tick at " << onset << " off the grid";
            EXPECT_LE(late, kLateSamples) << "tick at " << onset << " too late";
        }
        afterBlock += onset >= end;
    }
    EXPECT_GE(afterBlock, 2u);
}

TEST(AudioTicks, BadTicksAndPeriodsAreRefused) {
    StopSilenceTicks();
    std::vector<int16_t> tick = TickSamples();
    struct Case {
        const char* what;
        size_t samples;  // of the tick, from its start
        int periodMs;
    } cases[] = {
        {"empty", 0, kPeriodMs},
        {"half a frame", 1, kPeriodMs},
        {"not whole frames", 5, kPeriodMs},
        {"longer than kMaxTickBytes", kMaxTickBytes / 2 + 2, kPeriodMs},
        {"no period", tick.size(), 0},
        {"a period shorter than the lateness allowed", tick.size(), kTickLateMs},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> samples(c.samples, 500);
        std::copy_n(tick.begin(), std::min(tick.size(), c.samples), samples.begin());
        AudioBlock* block = NewAudioBlock(static_cast<int32_t>(c.samples * 2));
        if (!samples.empty()) std::memcpy(BlockSamples(block), samples.data(), samples.size() * 2);
        EXPECT_FALSE(StartSilenceTicks(block, c.periodMs)) << c.what;
        va_free(block);
    }
    EXPECT_FALSE(StartSilenceTicks(nullptr, kPeriodMs));
    // Nothing was armed: the output stays silent.
    size_t from = Written();
    RecordUntil(from + 3 * kPeriodSamples);
    std::vector<int16_t> s = Recorded();
    for (size_t k = from; k < s.size(); ++k) ASSERT_EQ(s[k], 0) << k;
    // The largest tick allowed is taken.
    std::vector<int16_t> largest(kMaxTickBytes / 2, 0);
    std::copy(tick.begin(), tick.end(), largest.begin());
    AudioBlock* block = BlockOf(largest);
    EXPECT_TRUE(StartSilenceTicks(block, kPeriodMs));
    va_free(block);
    StopSilenceTicks();
}

}  // namespace
