// When the output never starts, nothing waits for it: blocks are discarded and no queue fills up.
#include <gtest/gtest.h>
#include <unistd.h>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "common/va_malloc.h"
#include "platform/sim/sim_config.h"

namespace {

AudioBlock* Block() {
    AudioBlock* b = NewAudioBlock(512);
    for (int i = 0; i < 256; ++i) BlockSamples(b)[i] = static_cast<int16_t>(i);
    return b;
}

// Queues far more than every queue holds; exits 0 when nothing waited and nothing stayed queued.
[[noreturn]] void QueueMoreThanFits() {
    for (int i = 0; i < 100; ++i) {
        QueueAudio(Block(), 22050 | kStreamStart, kAudioQueuePrompts);
        QueueAudio(Block(), 22050, kAudioQueueClick);
        QueueAudio(Block(), 22050, 1);
    }
    FlushAudio(kAudioQueuePrompts);
    bool idle =
        !AudioOutputRunning(nullptr) && AudioPending(1) == 0 && AudioPending(2) == 0 && AudioPending(3) == 0;
    _exit(idle ? 0 : 1);
}

using AudioNoOutputDeathTest = ::testing::Test;

TEST_F(AudioNoOutputDeathTest, MissingDevice) {
    EXPECT_EXIT(
        {
            sim::GetConfig().setupLines = {"sound missing"};
            InitAudio();
            QueueMoreThanFits();
        },
        ::testing::ExitedWithCode(0), "open\\(\"/dev/dsp\"\\): No such file or directory");
}

TEST_F(AudioNoOutputDeathTest, NoMemoryForTheSilence) {
    EXPECT_EXIT(
        {
            va_fail_after(1);
            InitAudio();
            va_fail_after(0);
            QueueMoreThanFits();
        },
        ::testing::ExitedWithCode(0), "InitAudio\\(\\): out of memory");
}

TEST_F(AudioNoOutputDeathTest, BeforeInitAudio) {
    EXPECT_EXIT(QueueMoreThanFits(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
