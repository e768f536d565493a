// The prompt player with its thread, against a disc in a temporary device root: which file a name
// finds, what a file that cannot play does, pauses, and a clearing call stopping the decoding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "media/media.h"
#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "prompts/messages.h"
#include "prompts/prompt_queue.h"
#include "tests/support/disc_folder.h"

namespace {

class PromptEvents : public sim::EventSink {
   public:
    void Event(const std::string& line, bool) override {
        const std::string key = "\"kind\":\"prompt\",\"path\":\"";
        size_t at = line.find(key);
        if (at == std::string::npos) return;
        at += key.size();
        std::lock_guard<std::mutex> lock(lock_);
        paths_.push_back(line.substr(at, line.find('"', at) - at));
        times_.push_back(sim::NowUs());
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(lock_);
        return paths_.size();
    }
    std::string Path(size_t i) {
        std::lock_guard<std::mutex> lock(lock_);
        return i < paths_.size() ? paths_[i] : "";
    }
    uint64_t Time(size_t i) {
        std::lock_guard<std::mutex> lock(lock_);
        return i < times_.size() ? times_[i] : 0;
    }

   private:
    std::mutex lock_;
    std::vector<std::string> paths_;
    std::vector<uint64_t> times_;
};

std::string g_root;
PromptEvents g_events;

bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void Put(const std::string& relative, const std::string& bytes) {
    std::string path = g_root + "/" + relative;
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path, std::ios::binary) << bytes;
}

// An ADPCM prompt: the rate, two unused bytes, then `bytes` bytes of codes (a soft buzz).
std::string AdpcmFile(int rate, size_t bytes) {
    std::string f = {static_cast<char>(rate & 0xFF), static_cast<char>(rate >> 8), 0, 0};
    for (size_t i = 0; i < bytes; ++i) f.push_back(static_cast<char>(i % 2 ? 0x1A : 0xA1));
    return f;
}

class PlayerEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        char dir[] = "/tmp/playerXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        g_root = dir;
        sim::Config& c = sim::GetConfig();
        c.root = g_root;
        c.speed = 20;
        Put(testdisc::InRoot("gener/.keep"), "");
        ASSERT_EQ(plat::Chdir(testdisc::kUpdateFolder), 0);
        sim::SetEventSink(&g_events);
        InitAudio();
        InitMessages();
        ASSERT_TRUE(MessagesRunning());
    }
    void TearDown() override {
        StopMessages();
        StopAudio();
        sim::SetEventSink(nullptr);
        std::system(("rm -rf '" + g_root + "'").c_str());
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PlayerEnvironment);

// Plays `name` from `folder` and returns the path of the file the player opened ("" when none).
std::string Opened(const char* name, const char* folder) {
    size_t before = g_events.Count();
    PlayMessage(name, folder, kPromptKeep);
    PlayMessage("marker", "en-GB", kPromptKeep);  // opened right after: the name above is done
    EXPECT_TRUE(WaitFor([&] {
        return g_events.Count() > before && g_events.Path(g_events.Count() - 1) == "en-GB/marker.m";
    }));
    return g_events.Count() == before + 2 ? g_events.Path(before) : "";
}

TEST(PromptPlayer, LookUpOrder) {
    Put(testdisc::InRoot("en-GB/marker.m"), AdpcmFile(22050, 8));
    struct Case {
        const char* name;
        std::vector<const char*> files;  // in the update folder
        const char* folder;
        std::string opened;  // relative to the update folder, the program's working folder, or whole
    } cases[] = {
        {"upd001", {"en-GB/upd001.mp3", "gener/upd001.mp3"}, "en-GB", "en-GB/upd001.mp3"},
        {"upd002", {"en-GB/upd002.m", "gener/upd002.mp3"}, "en-GB", "en-GB/upd002.m"},
        {"upd003", {"en-GB/upd003.mpg", "en-GB/upd003.mp2", "en-GB/upd003.m"}, "en-GB", "en-GB/upd003.mp2"},
        {"upd004", {"en-GB/upd004.mpg", "en-GB/upd004.m"}, "en-GB", "en-GB/upd004.mpg"},
        {"upd005", {"gener/upd005.m", "fr-FR/upd005.m"}, "en-GB", testdisc::OnPlayer("gener/upd005.m")},
        {"upd006", {"gener/upd006.m", "gener/upd006.mpg"}, "en-GB", testdisc::OnPlayer("gener/upd006.mpg")},
        {"upd007",
         {"gener/upd007.m", "gener/upd007.mp2", "gener/upd007.mp3"},
         "fr-FR",
         testdisc::OnPlayer("gener/upd007.mp3")},
        // The name is cut to 9 characters before the look-up.
        {"upd008longname", {"en-GB/upd008lon.m"}, "en-GB", "en-GB/upd008lon.m"},
    };
    for (const Case& c : cases) {
        for (const char* f : c.files) Put(testdisc::InRoot(f), AdpcmFile(22050, 16));
        EXPECT_EQ(Opened(c.name, c.folder), c.opened) << c.name;
    }
    // No language chosen yet: an empty default folder puts the first candidates in the root directory.
    Put("upd026.m", AdpcmFile(22050, 16));
    Put(testdisc::InRoot("gener/upd026.m"), AdpcmFile(22050, 16));
    std::strcpy(g_update.language, "");
    EXPECT_EQ(Opened("upd026", nullptr), "/upd026.m");
}

TEST(PromptPlayer, FilesThatCannotPlay) {
    Put(testdisc::InRoot("en-GB/marker.m"), AdpcmFile(22050, 8));
    Put(testdisc::InRoot("en-GB/short.m"), std::string("\x22\x56\0", 3));
    Put(testdisc::InRoot("en-GB/header.m"), AdpcmFile(22050, 0));
    Put(testdisc::InRoot("en-GB/norate.m"), AdpcmFile(0, 64));
    Put(testdisc::InRoot("en-GB/onehz.m"), AdpcmFile(1, 64));
    Put(testdisc::InRoot("en-GB/slow.m"), AdpcmFile(300, 64));
    Put(testdisc::InRoot("en-GB/slower.m"), AdpcmFile(3999, 64));
    Put(testdisc::InRoot("en-GB/fast.m"), AdpcmFile(48001, 64));
    Put(testdisc::InRoot("en-GB/noframe.mp3"), "this is not an MPEG stream at all");
    Put(testdisc::InRoot("en-GB/locked.m"), AdpcmFile(22050, 64));
    chmod((g_root + testdisc::OnPlayer("en-GB/locked.m")).c_str(), 0);
    bool root = geteuid() == 0;  // root opens any file
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Opened("missing", "en-GB"), "");
    EXPECT_EQ(Opened("short", "en-GB"), "en-GB/short.m");
    EXPECT_EQ(Opened("header", "en-GB"), "en-GB/header.m");
    EXPECT_EQ(Opened("norate", "en-GB"), "en-GB/norate.m");
    for (const char* name : {"onehz", "slow", "slower", "fast"}) {
        EXPECT_EQ(Opened(name, "en-GB"), std::string("en-GB/") + name + ".m");
    }
    EXPECT_EQ(Opened("noframe", "en-GB"), "en-GB/noframe.mp3");
    EXPECT_EQ(Opened("locked", "en-GB"), root ? "en-GB/locked.m" : "");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't find message \"missing\"\n"), std::string::npos) << err;
    EXPECT_NE(out.find("en-GB/short.m: no ADPCM header\n"), std::string::npos) << out;
    EXPECT_NE(out.find("en-GB/norate.m: sampling rate 0\n"), std::string::npos) << out;
    // Rates no prompt of this player has: refused the same way, nothing queued.
    EXPECT_NE(out.find("en-GB/onehz.m: sampling rate 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("en-GB/slow.m: sampling rate 300\n"), std::string::npos) << out;
    EXPECT_NE(out.find("en-GB/slower.m: sampling rate 3999\n"), std::string::npos) << out;
    EXPECT_NE(out.find("en-GB/fast.m: sampling rate 48001\n"), std::string::npos) << out;
    if (!root) {
        EXPECT_NE(out.find("en-GB/locked.m: Permission denied\n"), std::string::npos) << out;
    }
    // Nothing of them was queued, nothing waits.
    EXPECT_TRUE(WaitFor([] { return PromptsPending() == 0; }));
}

TEST(PromptPlayer, PausesAndPendingPrompts) {
    // A pause of 250 ms is 5512 samples at 22050 Hz: 22 blocks, about a quarter of a second of sound.
    uint64_t start = sim::NowUs();
    EXPECT_EQ(PlayNumberedPrompt(250, kPromptKeep), 0);
    EXPECT_EQ(PromptsPending(), 1);
    ASSERT_TRUE(WaitFor([] { return PromptsPending() == 0; }));
    uint64_t took = sim::NowUs() - start;
    EXPECT_GE(took, 250000u - 23000u) << "the pause was heard to its end (less the device buffer)";
    // "P" alone is no pause at all.
    testing::internal::CaptureStdout();
    PlayMessage("P", nullptr, kPromptKeep);
    PlayMessage("P0000", nullptr, kPromptKeep);
    ASSERT_TRUE(WaitFor([] { return PromptsPending() == 0; }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Erreur SamplePerPeriode ou TotalSample = 0\nErreur SamplePerPeriode ou TotalSample = 0\n");
}

TEST(PromptPlayer, AClearingCallStopsTheDecodingAndTheNextNameStartsCleanly) {
    Put(testdisc::InRoot("en-GB/long.m"), AdpcmFile(8000, 40000));  // 10 s
    Put(testdisc::InRoot("en-GB/next.m"), AdpcmFile(22050, 64));
    size_t before = g_events.Count();
    PlayMessage("long", "en-GB", kPromptKeep);
    PlayMessage("queued", "en-GB", kPromptKeep);
    ASSERT_TRUE(WaitFor([&] { return g_events.Count() > before; }));
    ASSERT_TRUE(WaitFor([] { return AudioPending(kAudioQueuePrompts) == 20; })) << "the decoder runs ahead";
    uint64_t cleared = sim::NowUs();
    PlayMessage("next", "en-GB", kPromptClear);
    ASSERT_TRUE(WaitFor([&] { return g_events.Count() > before + 1; }));
    EXPECT_EQ(g_events.Path(before + 1), "en-GB/next.m");
    // The long prompt stopped before its next block: the next name was taken within a block or two.
    EXPECT_LT(g_events.Time(before + 1) - cleared, 500000u);
    ASSERT_TRUE(WaitFor([] { return PromptsPending() == 0; }));
    EXPECT_EQ(g_events.Count(), before + 2) << "\"queued\" was forgotten";
}

}  // namespace
