// The mixer volume through the simulated mixer: levels written, messages printed, refusals spoken.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "audio/volume.h"
#include "keypad/keypad.h"
#include "platform/sim/sim_config.h"
#include "prompts/messages.h"
#include "prompts/prompt_queue.h"

namespace {

// Checks the volume code from both ends: what it writes to the simulated mixer, and what it prints
// and queues as prompts. MixerEvents collects the level part of each mixer event, Levels builds
// the text to compare it with, and Queued empties the prompt queue. Take and Queued both consume
// what they return, so each step of a test sees only its own effects. The volume itself carries
// over from step to step, which makes the order of the steps matter.
class MixerEvents : public sim::EventSink {
   public:
    void Event(const std::string& line, bool) override {
        std::lock_guard<std::mutex> lock(lock_);
        if (line.find("\"kind\":\"mixer\"") == std::string::npos) return;
        size_t at = line.find("\"pcm\"");
        // The last character, the closing brace of the event, is left off so that the rest equals
        // what Levels builds.
        levels_.push_back(line.substr(at, line.size() - at - 1));
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<std::string> out;
        out.swap(levels_);
        return out;
    }

   private:
    std::mutex lock_;
    std::vector<std::string> levels_;
};

std::string Levels(int pcm, int cd, int master) {
    return "\"pcm\":" + std::to_string(pcm) + ",\"cd\":" + std::to_string(cd) +
           ",\"master\":" + std::to_string(master);
}

std::vector<std::string> Queued() {
    std::vector<std::string> names;
    PromptEntry e;
    while (TakePrompt(&e)) names.push_back(e.name);
    return names;
}

class VolumeTest : public ::testing::Test {
   protected:
    void SetUp() override { sim::SetEventSink(&events_); }
    // The sink is a member of the fixture, so it is unhooked before it is destroyed.
    void TearDown() override { sim::SetEventSink(nullptr); }
    MixerEvents events_;
};

// Runs the whole range once: the volume lives for the whole program.
TEST_F(VolumeTest, StartLevelKeysAndLimits) {
    InitVolume(70);
    std::vector<std::string> levels = events_.Take();
    ASSERT_EQ(levels.size(), 3u);  // PCM, CD, master in that order
    // Each event tells all three levels as they stand after one write, so the first shows CD and
    // master still at 0.
    EXPECT_EQ(levels[0], Levels(73, 0, 0));
    EXPECT_EQ(levels[2], Levels(73, 53, 70));

    constexpr bool kUp = true, kDown = false;
    // A null levels means that the mixer values of that step are not compared. The number in
    // brackets is the volume / 5 - 10, so 75 prints 5. PCM and CD move a third as far as master:
    // from 70 to 100 they rise by 10.
    struct Step {
        bool up;
        const char* printed;  // empty: refused
        const char* levels;
    } steps[] = {
        {kUp, "\nVolume = 75 (5)\n", nullptr},
        {kUp, "\nVolume = 80 (6)\n", nullptr},
        {kUp, "\nVolume = 85 (7)\n", nullptr},
        {kUp, "\nVolume = 90 (8)\n", nullptr},
        {kUp, "\nVolume = 95 (9)\n", nullptr},
        {kUp, "\nVolume = 100 (10)\n", "\"pcm\":83,\"cd\":63,\"master\":100"},
        {kUp, "", nullptr},
        {kDown, "\nVolume = 95 (9)\n", nullptr},
        {kDown, "\nVolume = 90 (8)\n", nullptr},
        {kDown, "\nVolume = 85 (7)\n", nullptr},
        {kDown, "\nVolume = 80 (6)\n", nullptr},
        {kDown, "\nVolume = 75 (5)\n", nullptr},
        {kDown, "\nVolume = 70 (4)\n", "\"pcm\":73,\"cd\":53,\"master\":70"},
        {kDown, "\nVolume = 65 (3)\n", nullptr},
        {kDown, "\nVolume = 60 (2)\n", nullptr},
        {kDown, "\nVolume = 55 (1)\n", "\"pcm\":68,\"cd\":48,\"master\":55"},
        {kDown, "", nullptr},
    };
    int n = 0;
    for (const Step& s : steps) {
        ++n;
        // Whatever was queued is dropped by every key, refused or not.
        PlayMessage("upd009", "en", kPromptKeep);
        // Capturing starts after the message is queued, so only the output of the key is compared.
        testing::internal::CaptureStdout();
        ChangeVolume(s.up);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.printed) << n;
        std::vector<std::string> written = events_.Take();
        if (*s.printed) {
            EXPECT_EQ(Queued(), std::vector<std::string>{}) << n;
            ASSERT_EQ(written.size(), 3u) << n;
            if (s.levels) {
                EXPECT_EQ(written[2], s.levels) << n;
            }
        } else {
            // Only the refusal prompt is left; the message queued above is gone here too.
            EXPECT_EQ(Queued(), std::vector<std::string>{"101160"}) << n;
            EXPECT_TRUE(written.empty()) << n;
        }
    }
}

// Runs in a child process, so the missing mixer and the changed volume do not reach other tests.
// The child folds its checks into the exit code, because failures recorded there would not reach
// the parent.
TEST(VolumeNoMixer, TheNumberStillMovesWithoutAMixer) {
    EXPECT_EXIT(
        {
            sim::GetConfig().setupLines = {"mixer missing"};
            testing::internal::CaptureStdout();
            InitVolume(70);
            bool down = VolumeDown();  // refused: the volume is 0
            std::vector<std::string> q = Queued();
            bool up = VolumeUp();
            std::string out = testing::internal::GetCapturedStdout();
            bool ok = out == "/dev/mixer: No such file or directory\n\nVolume = 5 (-9)\n" && !down && up &&
                      q.empty();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
