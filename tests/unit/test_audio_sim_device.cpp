// The simulated sound device and mixer, driven directly through the platform seam.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_sound.h"

namespace {

class Collector : public sim::EventSink {
   public:
    void Event(const std::string& line, bool) override {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(line);
    }
    std::vector<std::string> Kind(const std::string& kind) {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<std::string> out;
        for (const std::string& l : lines_) {
            if (l.find("\"kind\":\"" + kind + "\"") != std::string::npos) out.push_back(l);
        }
        return out;
    }

   private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

class SoundDeviceTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/simsoundXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        sim::Config& c = sim::GetConfig();
        c.outDir = dir_;
        c.speed = 20;
        c.setupLines.clear();
        sim::SetEventSink(&events_);
    }
    void TearDown() override {
        sim::SetEventSink(nullptr);
        sim::EndSoundRecording();
        std::system(("rm -rf " + dir_).c_str());
    }

    // Opens the device set up as the audio output sets it up: 8 fragments of 512 bytes.
    int OpenSetUp(int channels, int rate, int flags = O_WRONLY) {
        int fd = plat::Open("/dev/dsp", flags);
        EXPECT_GE(fd, 0);
        int frag = 0x80009;
        EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &frag), 0);
        int fmt = AFMT_S16_LE;
        EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SETFMT, &fmt), 0);
        EXPECT_EQ(fmt, AFMT_S16_LE);
        EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_CHANNELS, &channels), 0);
        EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SPEED, &rate), 0);
        return fd;
    }

    std::vector<uint8_t> Wav() {
        std::ifstream in(dir_ + "/spoken.wav", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    Collector events_;
};

TEST_F(SoundDeviceTest, FragmentRequestSetsTheBuffer) {
    int fd = plat::Open("/dev/dsp", O_WRONLY);
    ASSERT_GE(fd, 0);
    int size = 0;
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_GETBLKSIZE, &size), 0);
    EXPECT_EQ(size, sim::kDefaultFragmentSize);
    int frag = 0x80009;
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &frag), 0);
    EXPECT_EQ(frag, 0x80009);
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_GETBLKSIZE, &size), 0);
    EXPECT_EQ(size, 512);
    audio_buf_info info{};
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
    EXPECT_EQ(info.fragstotal, 8);
    EXPECT_EQ(info.fragsize, 512);
    EXPECT_EQ(info.fragments, 8);
    EXPECT_EQ(info.bytes, 4096);
    // Requests the device answers with what it does: only signed 16-bit little-endian, 1 or 2 channels.
    int fmt = AFMT_U8;
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SETFMT, &fmt), 0);
    EXPECT_EQ(fmt, AFMT_S16_LE);
    int channels = 6;
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_CHANNELS, &channels), 0);
    EXPECT_EQ(channels, 2);
    int rate = 0;
    EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SPEED, &rate), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SPEED, nullptr), -1);
    EXPECT_EQ(plat::Ioctl(fd, 0x12345678, &rate), -1);
    plat::Close(fd);
}

TEST_F(SoundDeviceTest, BufferFillsAndDrainsAtTheSetRate) {
    int fd = OpenSetUp(2, 44100);
    std::vector<int16_t> samples(2048, 100);
    uint64_t start = plat::NowUs();
    ASSERT_EQ(plat::Write(fd, samples.data(), 4096), 4096);  // fits the empty buffer at once
    audio_buf_info info{};
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
    // Only what has been played since is free again, in whole fragments.
    uint64_t played = (plat::NowUs() - start) * 176400 / 1000000;
    EXPECT_LE(info.bytes, static_cast<int>(played / 512 * 512));
    EXPECT_EQ(info.bytes % 512, 0);
    // One second of sound takes at least one second less the buffer to be taken.
    std::vector<int16_t> second(88200, -7);
    ASSERT_EQ(plat::Write(fd, second.data(), second.size() * 2), static_cast<ssize_t>(second.size() * 2));
    uint64_t took = plat::NowUs() - start;
    EXPECT_GE(took, 1000000u);
    EXPECT_LT(took, 5000000u);
    // Sync returns when the buffer has been played: the space is whole again.
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
    EXPECT_GE(plat::NowUs() - start, 1000000u + 4096u * 1000000u / 176400u);
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
    EXPECT_EQ(info.bytes, 4096);
    plat::Close(fd);
}

TEST_F(SoundDeviceTest, NonBlockingWriteTakesWhatFits) {
    int fd = OpenSetUp(1, 8000, O_WRONLY | O_NONBLOCK);
    std::vector<int16_t> samples(4096, 1);
    uint64_t start = plat::NowUs();
    EXPECT_EQ(plat::Write(fd, samples.data(), 8192), 4096);
    // A full buffer takes only what has been played since (8000 Hz mono: 16000 bytes a second).
    ssize_t more = plat::Write(fd, samples.data(), 8192);
    uint64_t played = (plat::NowUs() - start) * 16000 / 1000000;
    if (more < 0) {
        EXPECT_EQ(errno, EAGAIN);
    } else {
        EXPECT_LE(static_cast<uint64_t>(more), played);
    }
    plat::Close(fd);
}

TEST_F(SoundDeviceTest, RecordingHoldsEverySampleAndStaysValid) {
    int fd = OpenSetUp(2, 44100);
    std::vector<int16_t> written;
    for (int piece = 0; piece < 5; ++piece) {
        std::vector<int16_t> samples(300 + 100 * static_cast<size_t>(piece));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(piece * 1000 + i);
        ASSERT_EQ(plat::Write(fd, samples.data(), samples.size() * 2),
                  static_cast<ssize_t>(samples.size() * 2));
        written.insert(written.end(), samples.begin(), samples.end());
        ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
        // Once played, the file is a complete WAV file of everything so far.
        std::vector<uint8_t> wav = Wav();
        ASSERT_EQ(wav.size(), 44 + written.size() * 2);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(Le(wav, 20, 2), 1u);
        EXPECT_EQ(Le(wav, 22, 2), 2u);
        EXPECT_EQ(Le(wav, 24, 4), 44100u);
        EXPECT_EQ(Le(wav, 28, 4), 176400u);
        EXPECT_EQ(Le(wav, 32, 2), 4u);
        EXPECT_EQ(Le(wav, 34, 2), 16u);
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(Le(wav, 40, 4), written.size() * 2);
    }
    std::vector<uint8_t> wav = Wav();
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(static_cast<int16_t>(Le(wav, 44 + 2 * i, 2)), written[i]) << i;
    }
    plat::Close(fd);
    // A change of format after the recording started is told in the transcript.
    fd = OpenSetUp(1, 22050);
    ASSERT_EQ(plat::Write(fd, written.data(), 8), 8);
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
    auto notes = events_.Kind("sound-format");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("\"rate\":22050,\"channels\":1"), std::string::npos);
    plat::Close(fd);
}

// The recording holds what has been played, not what waits in the buffer: a run that ends with sound
// still in the buffer shows the cut.
TEST_F(SoundDeviceTest, RecordingHoldsOnlyWhatHasBeenPlayed) {
    sim::GetConfig().speed = 1;
    int fd = OpenSetUp(2, 44100);
    int frag = 0x01000010;  // 256 fragments of 64 KiB: two seconds fit in the buffer
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &frag), 0);
    std::vector<int16_t> samples(2 * 88200, 5);  // two seconds
    uint64_t start = plat::NowUs();
    ASSERT_EQ(plat::Write(fd, samples.data(), samples.size() * 2), static_cast<ssize_t>(samples.size() * 2));
    usleep(100000);
    sim::SoundPlayedUntilNow();
    uint64_t elapsed = plat::NowUs() - start;
    size_t recorded = Wav().size() - 44;
    EXPECT_GE(recorded, 100000u * 176400u / 1000000u - 4);
    if (elapsed < 1900000) {
        EXPECT_LT(recorded, samples.size() * 2);
    }
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
    EXPECT_EQ(Wav().size() - 44, samples.size() * 2);
    plat::Close(fd);
}

// Once a whole buffer more has been handed to the device, everything before it has been played, and is
// in the recording when the run ends there, however small the writes were (the output writes a frame at
// a time when it has to).
TEST_F(SoundDeviceTest, WhatABufferMoreHasPushedOutIsRecorded) {
    sim::GetConfig().speed = 1;  // so that the writes keep ahead of the playing
    int fd = OpenSetUp(2, 44100);
    audio_buf_info info{};
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
    std::vector<int16_t> sound(2 * 22050);  // half a second, each frame its own values
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(1 + i % 30000);
    for (size_t i = 0; i < sound.size(); i += 2) ASSERT_EQ(plat::Write(fd, &sound[i], 4), 4);
    std::vector<int16_t> after(static_cast<size_t>(info.fragstotal * info.fragsize) / 2, 0);
    ASSERT_EQ(plat::Write(fd, after.data(), after.size() * 2), static_cast<ssize_t>(after.size() * 2));
    sim::SoundPlayedUntilNow();
    std::vector<uint8_t> wav = Wav();
    ASSERT_GE(wav.size(), 44 + sound.size() * 2) << "bytes played but not recorded";
    EXPECT_EQ(std::memcmp(wav.data() + 44, sound.data(), sound.size() * 2), 0);
    plat::Close(fd);
}

// A prompt has been heard once the device has played the last sound handed to it before the prompt's end
// was told; the prompts end in the order they were opened, and at once when there is no device.
TEST_F(SoundDeviceTest, PromptPlayedOnceTheDeviceHasPlayedItsLastSound) {
    sim::GetConfig().speed = 1;
    int fd = OpenSetUp(2, 44100);
    int frag = 0x01000010;  // 256 fragments of 64 KiB: the half second fits in the buffer
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &frag), 0);
    auto played = [&] {
        std::vector<std::string> paths;
        for (const std::string& line : events_.Kind("prompt-played"))
            paths.push_back(line.substr(line.find("\"path\":")));
        return paths;
    };
    plat::NotePromptSoundEnd(fd);  // an end no prompt began: nothing to tell
    plat::NotePrompt("/a.m");
    std::vector<int16_t> half(2 * 22050, 9);
    uint64_t start = plat::NowUs();
    ASSERT_EQ(plat::Write(fd, half.data(), half.size() * 2), static_cast<ssize_t>(half.size() * 2));
    plat::NotePromptSoundEnd(fd);
    plat::NotePrompt("/b.m");
    plat::NotePromptSoundEnd(fd);  // nothing of it was written: it ends with the one before
    sim::SoundPlayedUntilNow();
    if (plat::NowUs() - start < 400000) {
        EXPECT_TRUE(played().empty());
    }
    ASSERT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
    EXPECT_GE(plat::NowUs() - start, 500000u);
    EXPECT_EQ(played(), (std::vector<std::string>{"\"path\":\"/a.m\"}", "\"path\":\"/b.m\"}"}));
    plat::NotePrompt("/c.m");
    plat::NotePromptSoundEnd(-1);
    EXPECT_EQ(played().size(), 3u);
    plat::Close(fd);
}

TEST_F(SoundDeviceTest, NoOutputFolderNoRecording) {
    sim::GetConfig().outDir.clear();
    int fd = OpenSetUp(2, 44100);
    int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(plat::Write(fd, samples, sizeof samples), 8);
    EXPECT_TRUE(Wav().empty());
    plat::Close(fd);
}

TEST_F(SoundDeviceTest, SetupLinesMakeTheDevicesMissing) {
    struct {
        const char* line;
        const char* missing;
        const char* present;
    } cases[] = {{"sound missing", "/dev/dsp", "/dev/mixer"},
                 {"  mixer   missing ", "/dev/mixer", "/dev/dsp"}};
    for (auto c : cases) {
        sim::GetConfig().setupLines = {"keyboard ready now", c.line};
        errno = 0;
        EXPECT_EQ(plat::Open(c.missing, O_RDWR), -1) << c.line;
        EXPECT_EQ(errno, ENOENT) << c.line;
        int fd = plat::Open(c.present, O_RDWR);
        EXPECT_GE(fd, 0) << c.line;
        plat::Close(fd);
    }
}

TEST_F(SoundDeviceTest, MixerKeepsAndRecordsItsLevels) {
    int fd = plat::Open("/dev/mixer", O_RDWR);
    ASSERT_GE(fd, 0);
    int pcm = 0x4949, cd = 0x3535, master = 0x4646;
    ASSERT_EQ(plat::Ioctl(fd, SOUND_MIXER_WRITE_PCM, &pcm), 0);
    ASSERT_EQ(plat::Ioctl(fd, SOUND_MIXER_WRITE_CD, &cd), 0);
    ASSERT_EQ(plat::Ioctl(fd, SOUND_MIXER_WRITE_VOLUME, &master), 0);
    auto mixer = events_.Kind("mixer");
    ASSERT_EQ(mixer.size(), 3u);
    EXPECT_NE(mixer[0].find("\"pcm\":73,\"cd\":0,\"master\":0"), std::string::npos) << mixer[0];
    EXPECT_NE(mixer[2].find("\"pcm\":73,\"cd\":53,\"master\":70"), std::string::npos) << mixer[2];
    int level = 0;
    ASSERT_EQ(plat::Ioctl(fd, SOUND_MIXER_READ_CD, &level), 0);
    EXPECT_EQ(level, 0x3535);
    int loud = 0xFFC8;  // 200 and 255: clipped to 100
    ASSERT_EQ(plat::Ioctl(fd, SOUND_MIXER_WRITE_VOLUME, &loud), 0);
    EXPECT_EQ(loud, 0x6464);
    EXPECT_EQ(plat::Ioctl(fd, SOUND_MIXER_WRITE_PCM, nullptr), -1);
    EXPECT_EQ(plat::Ioctl(fd, SNDCTL_DSP_SYNC, &level), -1);
    plat::Close(fd);
}

}  // namespace
