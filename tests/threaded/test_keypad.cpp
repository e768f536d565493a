// The keypad through the simulated keyboard: a pseudo-terminal delivering key bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <string>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "keypad/keypad.h"
#include "media/media.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "tests/support/console_capture.h"

namespace {

using testsupport::ConsoleCapture;
using testsupport::Pty;

class Collector : public sim::EventSink {
   public:
    void Event(const std::string& line, bool) override {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(line);
    }
    // The last keyboard mode event ("" when none).
    std::string LastKbMode() {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
            if (it->find("\"kind\":\"kbmode\"") != std::string::npos) return *it;
        }
        return std::string();
    }

   private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class Keypad : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_FALSE(keys.slave.empty());
        sim::GetConfig().kbPath = keys.slave;
        sim::GetConfig().speed = 20;
        sim::SetEventSink(&events);
    }
    void TearDown() override {
        CloseKeypad();
        ResetKeypad();
        sim::SetEventSink(nullptr);
    }
    void Open() {
        fd = plat::Open("/dev/kb", O_RDONLY);
        ASSERT_GE(fd, 0);
        InitKeypad(fd);
        ASSERT_TRUE(console.WaitFor("ScanKeys thread="));
    }
    // Waits (real time) until the reader has queued n codes.
    bool WaitPending(int n) {
        for (int i = 0; i < 2000; ++i) {
            if (KeysPending() >= n) return true;
            usleep(1000);
        }
        return false;
    }
    Pty keys;
    Collector events;
    ConsoleCapture console;
    int fd = -1;
};

// The key a question takes when nobody answers says no at every question.
TEST(NoAnswer, TheKeyTakenSaysNoAtEveryQuestion) {
    EXPECT_TRUE(PressHas(kNoAnswerKey, kRoleNo));
    EXPECT_TRUE(PressHas(kNoAnswerKey, kRoleLeave));
    EXPECT_TRUE(PressHas(kNoAnswerKey, kRoleCancelEntry));
}

TEST_F(Keypad, CodesFromKeyBytes) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::vector<KeyCode> codes;
    };
    const std::vector<Case> cases = {
        {"press and release", {0x05, 0x85}, {261, 1029}},
        {"held: the sixth key-down byte", {5, 5, 5, 5, 5, 5, 5, 0x85}, {261, 517, 1029}},
        {"a second key while one is down counts as a repeat", {0x05, 0x06, 0x86}, {261, 1030}},
        {"volume and service keys never reach the caller",
         {23, 0x80 | 23, 30, 0x80 | 30, 0x07, 0x87},
         {263, 1031}},
        {"held special keys are consumed too", {24, 24, 24, 24, 24, 24, 0x80 | 24, 0x09, 0x89}, {265, 1033}},
    };
    Open();
    for (const Case& c : cases) {
        for (unsigned char b : c.bytes) keys.Send({b});
        for (KeyCode expected : c.codes) EXPECT_EQ(GetKey(), expected) << c.what;
        EXPECT_EQ(KeysPending(), 0) << c.what;
    }
}

TEST_F(Keypad, FullQueueDropsTheNewCodes) {
    Open();
    for (int i = 0; i < 9; ++i) keys.Send({0x05, 0x85});
    ASSERT_TRUE(console.WaitFor("KeyBoard Buffer Full\nKeyBoard Buffer Full\n"));
    EXPECT_EQ(KeysPending(), 16);
    EXPECT_EQ(console.Count("KeyBoard Buffer Full"), 2u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(GetKey(), 261);
        EXPECT_EQ(GetKey(), 1029);
    }
    EXPECT_EQ(KeysPending(), 0);
}

TEST_F(Keypad, CloseStopsTheReaderAndRestoresTheDevice) {
    struct termios before;
    ASSERT_EQ(tcgetattr(keys.keep, &before), 0);
    Open();
    EXPECT_NE(events.LastKbMode().find("\"kind\":\"kbmode\",\"mode\":2"), std::string::npos);
    keys.Send({0x05});
    ASSERT_TRUE(WaitPending(1));
    // The reader is blocked waiting for a byte; closing must not wait for one.
    CloseKeypad();
    int mode = 0;
    ASSERT_EQ(plat::Ioctl(fd, kb::kGetMode, &mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_NE(events.LastKbMode().find("\"kind\":\"kbmode\",\"mode\":1"), std::string::npos);
    struct termios after;
    ASSERT_EQ(tcgetattr(keys.keep, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Codes already queued can still be taken; new bytes are no longer read.
    keys.Send({0x85});
    usleep(50000);
    EXPECT_EQ(KeysPending(), 1);
    EXPECT_EQ(GetKey(), 261);
}

TEST_F(Keypad, NeverOpensAgainOnceClosed) {
    // Closed before it was ever opened (the run began to end during the start-up), and closed after an
    // open: either way a later open leaves the keyboard in its normal mode with no reader.
    for (bool openedFirst : {false, true}) {
        SCOPED_TRACE(openedFirst ? "closed after an open" : "closed before any open");
        if (openedFirst) Open();
        CloseKeypad();
        int again = plat::Open("/dev/kb", O_RDONLY);
        ASSERT_GE(again, 0);
        InitKeypad(again);
        EXPECT_TRUE(console.WaitFor("Keyboard closed, not opened again\n"));
        int mode = 0;
        ASSERT_EQ(plat::Ioctl(again, kb::kGetMode, &mode), 0);
        EXPECT_EQ(mode, 1);
        std::string last = events.LastKbMode();
        EXPECT_TRUE(last.empty() || last.find("\"mode\":1") != std::string::npos) << last;
        keys.Send({0x05, 0x85});
        usleep(50000);
        EXPECT_EQ(KeysPending(), 0);
        CloseKeypad();
        ResetKeypad();
        plat::Close(again);
    }
}

TEST_F(Keypad, ReadyDeviceMeansNoWait) {
    sim::GetConfig().kbReady = sim::KeyboardReady::kNow;
    Open();
    EXPECT_EQ(WaitForUpdateReady(), 1);
}

TEST_F(Keypad, ReadyAfterSomePolls) {
    sim::GetConfig().kbReady = sim::KeyboardReady::kAfter;
    sim::GetConfig().kbReadyAfter = 3;
    Open();
    uint64_t start = plat::NowUs();
    EXPECT_EQ(WaitForUpdateReady(), 1);
    EXPECT_GE(plat::NowUs() - start, 300000u);  // three unready polls, 100 ms apart
}

TEST_F(Keypad, KeyThreeCancelsTheReadinessWait) {
    sim::GetConfig().kbReady = sim::KeyboardReady::kNever;
    Open();
    std::thread user([this] {
        usleep(20000);
        keys.Send({0x04, 0x84, 0x03, 0x83});  // another key is dropped; key 3 cancels
    });
    EXPECT_EQ(WaitForUpdateReady(), 0);
    user.join();
}

// A volume key pressed while the device gets ready is acted on, and the wait goes on polling: it does not
// sit waiting for a further key while the device has become ready.
TEST_F(Keypad, VolumeKeyDuringTheReadinessWait) {
    sim::GetConfig().kbReady = sim::KeyboardReady::kAfter;
    sim::GetConfig().kbReadyAfter = 5;
    Open();
    keys.Send({0x17, 0x97});  // key 23 (volume down), pressed and released
    for (int i = 0; i < 1000 && KeysPending() < 2; ++i) usleep(1000);
    ASSERT_EQ(KeysPending(), 2);
    std::future<int> wait = std::async(std::launch::async, WaitForUpdateReady);
    bool returned = wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) keys.Send({0x05, 0x85});  // lets a blocked wait go, so that the test can end
    EXPECT_TRUE(returned) << "the readiness wait stopped polling after a volume key";
    EXPECT_EQ(wait.get(), 1);
    EXPECT_EQ(KeysPending(), 0);  // both codes were taken (and acted on) by the wait
}

TEST_F(Keypad, TimedWaitForAKey) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        KeyWait want;
        KeyCode code;
    };
    const Case cases[] = {
        {"no key", {}, kNoKeyInTime, 0},
        {"a key for the caller", {0x05}, kKeyForCaller, 261},
        {"its release", {0x85}, kKeyForCaller, 1029},
        {"a volume key is acted on", {0x17}, kKeyActedOn, 279},
        {"and its release too", {0x97}, kKeyActedOn, 1047},
    };
    constexpr uint64_t kWaitUs = 500000;
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty()) {
            for (unsigned char b : c.bytes) keys.Send({b});
            ASSERT_TRUE(WaitPending(1));
        }
        KeyCode code = 0;
        uint64_t start = plat::NowUs();
        EXPECT_EQ(WaitKeyFor(kWaitUs, &code), c.want);
        if (c.want == kNoKeyInTime) {
            EXPECT_GE(plat::NowUs() - start, kWaitUs);
        } else {
            EXPECT_EQ(code, c.code);
        }
    }
    EXPECT_EQ(KeysPending(), 0);
}

// The questions' wait for a key. Nothing is queued to be heard here (no prompt player runs), so the
// silence begins with the wait.
class Question : public Keypad {
   protected:
    void TearDown() override {
        g_update.quiet = 0;
        Keypad::TearDown();
    }
    // Called where the question would be queued again: notes when, and on the `answerAt`-th call presses
    // key 5.
    static void AskAgain(const void* context) {
        Question* self = static_cast<Question*>(const_cast<void*>(context));
        self->asked.push_back(plat::NowUs());
        if (self->asked.size() == 1) self->firstAsked.store(self->asked[0]);
        if (static_cast<int>(self->asked.size()) == self->answerAt) self->keys.Send({0x05, 0x85});
    }
    std::atomic<uint64_t> firstAsked{0};  // read by the test's user thread
    std::vector<uint64_t> asked;
    int answerAt = 0;
};

TEST_F(Question, AskedAgainAfterTheSilenceAndAnyKeyStartsItOver) {
    answerAt = 2;
    Open();
    uint64_t start = plat::NowUs();
    uint64_t volumeAt = 0;
    std::atomic<bool> done{false};
    // Five seconds after the first repeat, a volume key: the count starts over from it.
    std::thread user([&] {
        while (!done.load() && firstAsked.load() == 0) usleep(1000);
        while (!done.load() && plat::NowUs() < firstAsked.load() + 5000000) usleep(1000);
        volumeAt = plat::NowUs();
        keys.Send({0x17, 0x97});
    });
    KeyCode code = GetKeyAskingAgain(kRoleYes, AskAgain, this);
    done.store(true);
    user.join();
    EXPECT_EQ(code, 261);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GE(asked[0] - start, kAskAgainAfterUs);
    EXPECT_GE(asked[1], volumeAt + kAskAgainAfterUs) << "the volume key did not start the count over";
    EXPECT_EQ(GetKey(), 1029);
}

TEST_F(Question, QuietMarkerKeepsTheSilence) {
    g_update.quiet = 1;
    Open();
    uint64_t start = plat::NowUs();
    std::thread user([&] {
        while (plat::NowUs() < start + kAskAgainAfterUs + 5000000) usleep(1000);
        keys.Send({0x05, 0x85});
    });
    EXPECT_EQ(GetKeyAskingAgain(kRoleYes, AskAgain, this), 261);
    user.join();
    EXPECT_TRUE(asked.empty());
    EXPECT_GE(plat::NowUs() - start, kAskAgainAfterUs + 5000000);
    EXPECT_EQ(GetKey(), 1029);
}

TEST_F(Keypad, MissingDeviceRequestsAreReported) {
    // A keyboard whose console requests fail (a plain terminal) still delivers keys.
    int plain = open(keys.slave.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(plain, 0);
    InitKeypad(plain);
    ASSERT_TRUE(console.WaitFor("KDGKBMODE: Inappropriate ioctl for device\n"));
    EXPECT_TRUE(console.WaitFor("KDSKBMODE1: Inappropriate ioctl for device\n"));
    EXPECT_TRUE(console.WaitFor("KDSKBMODE2: Inappropriate ioctl for device\n"));
    keys.Send({0x11, 0x91});
    EXPECT_EQ(GetKey(), 273);
    CloseKeypad();
    EXPECT_TRUE(console.WaitFor("KDSKBMODE: Inappropriate ioctl for device\n"));
    close(plain);
}

}  // namespace
