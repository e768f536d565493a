// The audio output against the simulated sound device: what the queues become in the device's recording.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "common/va_malloc.h"
#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_sound.h"
#include "tests/support/wav_reader.h"
#include "tests/support/audio_environment.h"

namespace {

const std::string& g_dir = testaudio::RecordingDir();

// One output for the whole program, as in the updater.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testaudio::AudioEnvironment);

std::string WavPath() {
    return g_dir + "/" + sim::kSpokenWav;
}

// Samples recorded so far (the device writes the canonical 44-byte header).
size_t RecordedCount() {
    struct stat st;
    if (stat(WavPath().c_str(), &st) != 0 || st.st_size < 44) return 0;
    return static_cast<size_t>(st.st_size - 44) / 2;
}

// The recording from sample `from` on.
std::vector<int16_t> Recorded(size_t from = 0) {
    std::ifstream in(WavPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(44 + 2 * from));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Waits until everything queued has been played (some sound, when `sound`) and followed by `quiet`
// samples of pure silence; returns the recording from `from` on.
std::vector<int16_t> PlayedSince(size_t from, bool sound = true, size_t quiet = 8000) {
    std::vector<int16_t> s;
    bool ok = WaitFor([&] {
        if (AudioPending(1) + AudioPending(2) + AudioPending(3) != 0) return false;
        if (RecordedCount() < from + quiet) return false;
        s = Recorded(from);
        if (s.size() < quiet) return false;
        size_t loud = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != 0) loud = i + 1;
        }
        return (!sound || loud > 0) && s.size() - loud >= quiet;
    });
    EXPECT_TRUE(ok) << "the output did not fall silent";
    return s;
}

// A quiet moment: the recording so far ends in silence. Returns where the next sound will start.
size_t Quiet() {
    size_t from = RecordedCount();
    from = from > 8000 ? from - 8000 : 0;
    PlayedSince(from, false);
    return RecordedCount();
}

AudioBlock* Level(int samples, int level) {
    AudioBlock* b = NewAudioBlock(samples * 2);
    for (int i = 0; i < samples; ++i) BlockSamples(b)[i] = static_cast<int16_t>(level);
    return b;
}

size_t FirstNonZero(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0) return i;
    }
    return s.size();
}

TEST(AudioOutput, IdleOutputPlaysSilence) {
    size_t from = Quiet();
    EXPECT_EQ(AudioPending(0), 1);
    for (int q = 1; q <= 3; ++q) EXPECT_EQ(AudioPending(q), 0) << q;
    ASSERT_TRUE(WaitFor([&] { return RecordedCount() > from + 20000; }));
    std::vector<int16_t> after = Recorded(from);
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << i;
    testwav::Wav wav = testwav::Read(g_dir + "/" + sim::kSpokenWav);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.channels, 2);
}

TEST(AudioOutput, MonoBlockBecomesStereo44100WithSmoothJunctions) {
    size_t from = Quiet();
    // 256 mono samples at 22050 Hz: 510 stereo frames at 44100 Hz. The stream slides up from the silence
    // one unit per sample value, and the silence after it slides down from the stream's last level.
    QueueAudio(Level(256, 1000), 22050 | kStreamStart, kAudioQueuePrompts);
    std::vector<int16_t> s = PlayedSince(from);
    size_t at = FirstNonZero(s);
    ASSERT_LT(at + 3020, s.size());
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(s[at + static_cast<size_t>(k)], k + 1) << k;
    for (int k = 1000; k < 1020; ++k) ASSERT_EQ(s[at + static_cast<size_t>(k)], 1000) << k;
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(s[at + 1020 + static_cast<size_t>(k)], 999 - k) << k;
    for (size_t k = at + 2020; k < s.size(); ++k) ASSERT_EQ(s[k], 0) << k;
}

TEST(AudioOutput, StereoBlocksKeepTheirChannels) {
    size_t from = Quiet();
    AudioBlock* b = NewAudioBlock(4 * 2000);
    for (int i = 0; i < 2000; ++i) {
        BlockSamples(b)[2 * i] = 3000;
        BlockSamples(b)[2 * i + 1] = -3000;
    }
    QueueAudio(b, 44100 | kStereo | kStreamStart, kAudioQueuePrompts);
    std::vector<int16_t> s = PlayedSince(from);
    size_t at = FirstNonZero(s);
    // Past the junction ramp (3000 sample values, either channel alike), the pairs are the block's own.
    size_t left = 0;
    for (size_t k = at + 3200; k + 1 < at + 4000; k += 2) {
        ASSERT_EQ(s[k], 3000) << k;
        ASSERT_EQ(s[k + 1], -3000) << k;
        ++left;
    }
    EXPECT_GT(left, 0u);
}

TEST(AudioOutput, EmptyAndRateZeroBlocksCarryTheStreamStartToTheNextBlock) {
    struct Case {
        const char* what;
        AudioBlock* middle;
        AudioFormat middleFormat;
    };
    Case cases[] = {
        {"null block", nullptr, 44100 | kStreamStart},
        {"empty block", NewAudioBlock(0), 44100 | kStreamStart},
        {"rate 0", Level(256, 9999), kStreamStart},
    };
    for (const Case& c : cases) {
        size_t from = Quiet();
        // A at 3000, then the middle block, then B at 1000 without a stream start of its own: B is a new
        // stream all the same, so the output slides from 3000 to 1000 instead of jumping. (44100 Hz, so that
        // no interpolation joins the two.)
        QueueAudio(Level(4096, 3000), 44100 | kStreamStart, kAudioQueuePrompts);
        QueueAudio(c.middle, c.middleFormat, kAudioQueuePrompts);
        QueueAudio(Level(4096, 1000), 44100, kAudioQueuePrompts);
        std::vector<int16_t> s = PlayedSince(from);
        size_t at = FirstNonZero(s);
        size_t top = at;
        while (top < s.size() && s[top] != 3000) ++top;
        while (top < s.size() && s[top] == 3000) ++top;
        ASSERT_LT(top + 2000, s.size()) << c.what;
        for (int k = 0; k < 1999; ++k)
            ASSERT_EQ(s[top + static_cast<size_t>(k)], 2999 - k) << c.what << " " << k;
        EXPECT_EQ(s[top + 1999], 1000) << c.what;
        for (int16_t v : s) ASSERT_NE(v, 9999) << c.what;
    }
}

TEST(AudioOutput, ClickQueuePlaysAheadOfPrompts) {
    size_t from = Quiet();
    // Half a second of prompt at 2000; a click at -3000 queued while it plays comes out inside it: the
    // producer runs ahead of the sound, so the prompt queue is about full when the click is queued.
    for (int i = 0; i < 40; ++i) {
        QueueAudio(Level(256, 2000), 22050 | (i == 0 ? kStreamStart : 0), kAudioQueuePrompts);
        if (i == 30) QueueAudio(Level(512, -3000), 22050, kAudioQueueClick);
    }
    std::vector<int16_t> s = PlayedSince(from);
    size_t click = 0;
    while (click < s.size() && s[click] != -3000) ++click;
    ASSERT_LT(click, s.size()) << "no click";
    size_t clickEnd = click;
    while (clickEnd < s.size() && s[clickEnd] == -3000) ++clickEnd;
    // The click is 512 samples at 22050 Hz: 1024 frames, 2048 sample values (the first interpolated from
    // the prompt's last frame, the last ones leading back into the prompt).
    EXPECT_NEAR(static_cast<double>(clickEnd - click), 2048, 8);
    auto count = [&](size_t begin, size_t end) {
        size_t n = 0;
        for (size_t k = begin; k < end; ++k) n += s[k] == 2000;
        return n;
    };
    EXPECT_GT(count(0, click), 1000u) << "the prompt played before the click";
    EXPECT_GT(count(clickEnd, s.size()), 1000u) << "the prompt went on after the click";
}

TEST(AudioOutput, FlushFreesWaitingBlocksAndRefusesUntilAStreamStart) {
    size_t from = Quiet();
    std::atomic<int> queued{0};
    std::thread producer([&] {
        for (int i = 0; i < 60; ++i) {
            QueueAudio(Level(256, 4000), 22050 | (i == 0 ? kStreamStart : 0), kAudioQueuePrompts);
            queued.fetch_add(1);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return AudioPending(2) == 20 && queued.load() < 60; }));
    FlushAudio(kAudioQueuePrompts);
    producer.join();  // the waiting producer's blocks are refused and freed: it does not hang
    EXPECT_EQ(AudioPending(2), 0);
    QueueAudio(Level(256, 7777), 22050, kAudioQueuePrompts);
    EXPECT_EQ(AudioPending(2), 0) << "a block without a stream start is refused";
    QueueAudio(Level(4096, 5000), 22050 | kStreamStart, kAudioQueuePrompts);
    std::vector<int16_t> s = PlayedSince(from);
    size_t levels4000 = 0, levels5000 = 0;
    for (int16_t v : s) {
        ASSERT_NE(v, 7777);
        levels4000 += v == 4000;
        levels5000 += v == 5000;
    }
    EXPECT_GT(levels5000, 0u);
    // Only the blocks that played before the flush (and the one being written) were heard: far fewer
    // than the 60 queued.
    EXPECT_LT(levels4000, 10u * 1020u);
}

TEST(AudioOutput, BadQueueNumbersAndNullBlocks) {
    QueueAudio(Level(10, 1), 22050, 0);  // freed (the sanitizer build checks)
    QueueAudio(Level(10, 1), 22050, 4);
    QueueAudio(nullptr, 22050, kAudioQueueClick);
    FlushAudio(-1);
    EXPECT_EQ(AudioPending(7), 0);
    PlayedSince(RecordedCount(), false);
}

TEST(AudioOutputParts, MonoToStereoAndRamp) {
    EXPECT_EQ(MonoToStereo(nullptr), nullptr);
    AudioBlock* empty = NewAudioBlock(0);
    EXPECT_EQ(MonoToStereo(empty), empty);
    va_free(empty);
    AudioBlock* m = NewAudioBlock(6);
    BlockSamples(m)[0] = 1;
    BlockSamples(m)[1] = -2;
    BlockSamples(m)[2] = 3;
    AudioBlock* st = MonoToStereo(m);
    ASSERT_EQ(st->size, 12);
    EXPECT_EQ(std::vector<int16_t>(BlockSamples(st), BlockSamples(st) + 6),
              (std::vector<int16_t>{1, 1, -2, -2, 3, 3}));
    va_free(st);
    // Last level 20000, new stream at -20000 then 32000: the offset slides one unit a sample and clips.
    struct Case {
        int offset;
        std::vector<int16_t> in, out;
        int endOffset;
    } cases[] = {
        {40000, {-20000, -20000}, {19999, 19998}, 39998},
        {3, {32000, 32767, 0, 5}, {32002, 32767, 0, 5}, 0},
        {-5, {-32767, -32768, 10}, {-32768, -32768, 10}, 0},
        {0, {5, 6}, {5, 6}, 0},
    };
    for (auto& c : cases) {
        std::vector<int16_t> s = c.in;
        int off = c.offset;
        RampSamples(s.data(), static_cast<int>(s.size()), &off);
        EXPECT_EQ(s, c.out) << c.offset;
        EXPECT_EQ(off, c.endOffset) << c.offset;
    }
}

}  // namespace
