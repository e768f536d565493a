#include "platform/sim/sim_sound.h"

#include <fcntl.h>
#include <sys/soundcard.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_config.h"

namespace sim {
namespace {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

void PutLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

LiveOutput* g_liveOutput = nullptr;

// The WAV file of everything played. One per process: the device may be opened more than once.
class Recording {
   public:
    void Append(const void* data, size_t bytes, int rate, int channels) {
        std::lock_guard<std::mutex> lock(lock_);
        if (g_liveOutput) g_liveOutput->Play(data, bytes, rate, channels);
        if (fd_ < 0 && !Start(rate, channels)) return;
        if (rate != rate_ || channels != channels_) {
            // The file keeps the format of its first sample; a later change is told in the transcript.
            Emit("sound-format",
                 "\"rate\":" + std::to_string(rate) + ",\"channels\":" + std::to_string(channels) +
                     ",\"recorded-as\":" + std::to_string(rate_) + "x" + std::to_string(channels_));
            rate_ = rate;
            channels_ = channels;
        }
        if (dataBytes_ + bytes > kMaxData) return;
        if (::pwrite(fd_, data, bytes, static_cast<off_t>(44 + dataBytes_)) != static_cast<ssize_t>(bytes))
            return;
        dataBytes_ += bytes;
        uint8_t size[4];
        PutLe(size, static_cast<uint32_t>(36 + dataBytes_), 4);
        if (::pwrite(fd_, size, 4, 4) != 4) return;
        PutLe(size, static_cast<uint32_t>(dataBytes_), 4);
        if (::pwrite(fd_, size, 4, 40) != 4) return;
    }

    void End() {
        std::lock_guard<std::mutex> lock(lock_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        dataBytes_ = 0;
        failed_ = false;
    }

   private:
    static constexpr uint64_t kMaxData = 0xFFFFFFFFu - 36;

    bool Start(int rate, int channels) {
        if (failed_) return false;
        const std::string& dir = GetConfig().outDir;
        if (dir.empty()) {
            failed_ = true;
            return false;
        }
        std::string path = dir + "/" + kSpokenWav;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            failed_ = true;
            return false;
        }
        rate_ = rate;
        channels_ = channels;
        uint8_t h[44];
        std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
        PutLe(h + 4, 36, 4);
        PutLe(h + 16, 16, 4);
        PutLe(h + 20, 1, 2);  // PCM
        PutLe(h + 22, static_cast<uint32_t>(channels), 2);
        PutLe(h + 24, static_cast<uint32_t>(rate), 4);
        PutLe(h + 28, static_cast<uint32_t>(rate * channels * 2), 4);
        PutLe(h + 32, static_cast<uint32_t>(channels * 2), 2);
        PutLe(h + 34, 16, 2);
        std::memcpy(h + 36, "data\0\0\0\0", 8);
        if (::pwrite(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
            ::close(fd_);
            fd_ = -1;
            failed_ = true;
            return false;
        }
        dataBytes_ = 0;
        return true;
    }

    std::mutex lock_;
    int fd_ = -1;
    bool failed_ = false;  // no output folder, or the file could not be made: nothing is recorded
    int rate_ = 0;
    int channels_ = 0;
    uint64_t dataBytes_ = 0;
};

Recording& TheRecording() {
    static Recording recording;
    return recording;
}

class SoundDevice;

// The open sound devices, so that what they have played can be recorded up to the moment the run ends.
std::mutex g_devicesLock;
std::vector<SoundDevice*> g_devices;

// "/dev/dsp": a buffer of fragments drained at rate x channels x 2 bytes per simulated second. The bytes
// reach the recording as they are played, not as they are written: whatever the buffer still holds when
// the run ends was never heard.
class SoundDevice : public Device {
   public:
    explicit SoundDevice(int flags) : nonBlocking_((flags & O_NONBLOCK) != 0) {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        g_devices.push_back(this);
    }
    // Closing lets the buffer play out, as the device's own close does.
    void Closing(int) override {
        {
            std::lock_guard<std::mutex> lock(g_devicesLock);
            auto it = std::find(g_devices.begin(), g_devices.end(), this);
            if (it != g_devices.end()) g_devices.erase(it);
        }
        std::lock_guard<std::mutex> lock(lock_);
        Record(unplayed_.size());
        TellPlayed(true);
    }

    // The sound written so far ends the prompt at `path`: it has been heard once the device has played it.
    void MarkPromptEnd(const std::string& path) {
        std::lock_guard<std::mutex> lock(lock_);
        Advance();
        marks_.push_back({written_, path});
        TellPlayed(false);
    }

    // Records what has been played by now; false when the device is busy (its lock held elsewhere).
    bool CatchUp() {
        std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        Advance();
        return true;
    }

    ssize_t Read(int, void*, size_t) override {
        errno = EBADF;  // opened for playing only
        return -1;
    }
    off_t Seek(int, off_t, int) override {
        errno = ESPIPE;
        return -1;
    }

    // Takes the bytes as the buffer frees up, a fragment at a time; a non-blocking descriptor takes what
    // fits now.
    ssize_t Write(int, const void* buf, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(buf);
        size_t done = 0;
        while (done < count) {
            uint64_t waitUs = 0;
            {
                std::lock_guard<std::mutex> lock(lock_);
                Advance();
                int64_t space = BufferSize() - fill_;
                auto want = static_cast<int64_t>(count - done);
                int64_t n = std::min(space, want);
                if (n > 0 && (n == want || space >= fragmentSize_ || nonBlocking_)) {
                    unplayed_.insert(unplayed_.end(), bytes + done, bytes + done + n);
                    fill_ += n;
                    written_ += static_cast<uint64_t>(n);
                    done += static_cast<size_t>(n);
                    if (nonBlocking_) break;
                    continue;
                }
                if (nonBlocking_) break;
                waitUs = UsFor(std::min<int64_t>(fragmentSize_, want) - space);
            }
            plat::SleepUs(waitUs);
        }
        if (done == 0 && count > 0) {
            errno = EAGAIN;
            return -1;
        }
        return static_cast<ssize_t>(done);
    }

    int Ioctl(int, unsigned long request, void* arg, long) override {
        int* value = static_cast<int*>(arg);
        if (request == SNDCTL_DSP_SYNC) return Sync();
        if (request == SNDCTL_DSP_RESET) return Reset();
        if (!value) {
            errno = EFAULT;
            return -1;
        }
        std::lock_guard<std::mutex> lock(lock_);
        Advance();
        switch (request) {
            case SNDCTL_DSP_SETFRAGMENT: {
                // Upper half: how many fragments; lower half: log2 of the fragment size.
                int count = (*value >> 16) & 0x7FFF;
                int shift = *value & 0xFFFF;
                fragments_ = count < 2 ? 2 : (count > 256 ? 256 : count);
                fragmentSize_ = 1 << (shift < 4 ? 4 : (shift > 16 ? 16 : shift));
                if (fill_ > BufferSize()) fill_ = BufferSize();
                *value = (fragments_ << 16) | Log2(fragmentSize_);
                return 0;
            }
            case SNDCTL_DSP_SETFMT:
                *value = AFMT_S16_LE;  // the only format this device plays; AFMT_QUERY gets it too
                return 0;
            case SNDCTL_DSP_CHANNELS:
                if (*value != 1 && *value != 2) *value = 2;
                NewEpoch();
                channels_ = *value;
                return 0;
            case SNDCTL_DSP_SPEED:
                if (*value <= 0) {
                    errno = EINVAL;
                    return -1;
                }
                *value = *value < kMinRate ? kMinRate : (*value > kMaxRate ? kMaxRate : *value);
                NewEpoch();
                rate_ = *value;
                return 0;
            case SNDCTL_DSP_GETBLKSIZE:
                *value = fragmentSize_;
                return 0;
            case SNDCTL_DSP_GETOSPACE: {
                auto* info = static_cast<audio_buf_info*>(arg);
                int64_t space = BufferSize() - fill_;
                info->fragments = static_cast<int>(space / fragmentSize_);
                info->fragstotal = fragments_;
                info->fragsize = fragmentSize_;
                info->bytes = info->fragments * fragmentSize_;
                return 0;
            }
            default:
                errno = EINVAL;
                return -1;
        }
    }

   private:
    static constexpr int kMinRate = 4000;
    static constexpr int kMaxRate = 192000;

    static int Log2(int v) {
        int n = 0;
        while ((1 << (n + 1)) <= v) ++n;
        return n;
    }
    int64_t BufferSize() const { return static_cast<int64_t>(fragments_) * fragmentSize_; }
    int64_t BytesPerSecond() const { return static_cast<int64_t>(rate_) * channels_ * 2; }
    uint64_t UsFor(int64_t bytes) const {
        return static_cast<uint64_t>((bytes * 1000000 + BytesPerSecond() - 1) / BytesPerSecond());
    }

    // Counts the bytes played since the clock was last looked at, in whole frames: the recording and
    // the buffer's fill move together, so that a byte counted as played is always in the recording. An
    // empty buffer waits: its next sample plays from the moment it is written.
    void Advance() {
        uint64_t now = NowUs();
        if (fill_ > 0) {
            int64_t played = static_cast<int64_t>(now - epochUs_) * BytesPerSecond() / 1000000;
            int64_t frame = static_cast<int64_t>(channels_) * 2;
            int64_t delta = (played - playedSinceEpoch_) / frame * frame;
            if (delta < fill_) {
                Record(static_cast<size_t>(delta));
                fill_ -= delta;
                playedSinceEpoch_ += delta;
                return;
            }
            Record(unplayed_.size());
            fill_ = 0;
        }
        epochUs_ = now;
        playedSinceEpoch_ = 0;
    }
    // The rest of the buffer plays on at a new rate or channel count from now on.
    void NewEpoch() {
        Advance();
        epochUs_ = NowUs();
        playedSinceEpoch_ = 0;
    }

    int Sync() {
        for (;;) {
            uint64_t waitUs;
            {
                std::lock_guard<std::mutex> lock(lock_);
                Advance();
                if (fill_ == 0) return 0;
                waitUs = UsFor(fill_);
            }
            plat::SleepUs(waitUs);
        }
    }
    // Moves the first `bytes` waiting bytes to the recording (whole samples only).
    void Record(size_t bytes) {
        bytes = std::min(bytes, unplayed_.size()) & ~static_cast<size_t>(1);
        if (bytes == 0) return;
        TheRecording().Append(unplayed_.data(), bytes, rate_, channels_);
        unplayed_.erase(unplayed_.begin(), unplayed_.begin() + static_cast<std::ptrdiff_t>(bytes));
        played_ += bytes;
        TellPlayed(false);
    }
    // A `prompt-played` event for each prompt whose last sound has been played (with `all`, for every
    // prompt still waiting: the device is closed or dropped what it held, so nothing more of them plays).
    void TellPlayed(bool all) {
        while (!marks_.empty() && (all || marks_.front().first <= played_)) {
            Emit("prompt-played", "\"path\":" + JsonString(marks_.front().second));
            marks_.pop_front();
        }
    }

    int Reset() {
        std::lock_guard<std::mutex> lock(lock_);
        played_ += unplayed_.size();
        unplayed_.clear();
        fill_ = 0;
        TellPlayed(true);
        Advance();
        return 0;
    }

    std::mutex lock_;
    const bool nonBlocking_;
    int fragments_ = kDefaultFragments;
    int fragmentSize_ = kDefaultFragmentSize;
    int channels_ = 1;
    int rate_ = 8000;
    int64_t fill_ = 0;               // bytes waiting in the buffer
    uint64_t epochUs_ = 0;           // when the bytes now in the buffer started to play
    int64_t playedSinceEpoch_ = 0;   // bytes played since then
    std::vector<uint8_t> unplayed_;  // the bytes in the buffer, oldest first
    uint64_t written_ = 0;           // bytes ever written to the device
    uint64_t played_ = 0;            // bytes ever played (or dropped) of them
    // The ends of prompts still to be played: the byte count `written_` had at each, and its prompt.
    std::deque<std::pair<uint64_t, std::string>> marks_;
};

// The prompts noted by the prompt player whose sound has not yet been ended, oldest first.
std::mutex g_promptsLock;
std::deque<std::string> g_promptsSounding;

// "/dev/mixer": channel levels, left in bits 0..7 and right in bits 8..15.
class MixerDevice : public Device {
   public:
    int Ioctl(int, unsigned long request, void* arg, long) override {
        int* value = static_cast<int*>(arg);
        if (!value) {
            errno = EFAULT;
            return -1;
        }
        unsigned channel = request & 0xFF;
        bool isWrite = request == MIXER_WRITE(channel);
        bool isRead = request == MIXER_READ(channel);
        if ((!isWrite && !isRead) || channel >= SOUND_MIXER_NRDEVICES) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> lock(lock_);
        if (isWrite) {
            int left = *value & 0xFF;
            int right = (*value >> 8) & 0xFF;
            levels_[channel] = (left > 100 ? 100 : left) | (right > 100 ? 100 : right) << 8;
            Emit("mixer", "\"pcm\":" + std::to_string(levels_[SOUND_MIXER_PCM] & 0xFF) +
                              ",\"cd\":" + std::to_string(levels_[SOUND_MIXER_CD] & 0xFF) +
                              ",\"master\":" + std::to_string(levels_[SOUND_MIXER_VOLUME] & 0xFF));
        }
        *value = levels_[channel];
        return 0;
    }

   private:
    std::mutex lock_;
    int levels_[SOUND_MIXER_NRDEVICES] = {};
};

}  // namespace

bool HasSetupLine(const std::string& words) {
    std::vector<std::string> wanted = Words(words);
    for (const std::string& line : GetConfig().setupLines) {
        if (Words(line) == wanted) return true;
    }
    return false;
}

int OpenSound(int flags, int) {
    if (HasSetupLine("sound missing")) {
        errno = ENOENT;
        return -1;
    }
    int fd = NewHandle();
    if (fd >= 0) RegisterDevice(fd, std::make_shared<SoundDevice>(flags));
    return fd;
}

int OpenMixer(int, int) {
    if (HasSetupLine("mixer missing")) {
        errno = ENOENT;
        return -1;
    }
    int fd = NewHandle();
    if (fd >= 0) RegisterDevice(fd, std::make_shared<MixerDevice>());
    return fd;
}

void SetLiveOutput(LiveOutput* output) {
    g_liveOutput = output;
}

void SoundPlayedUntilNow() {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    for (SoundDevice* device : g_devices) {
        // A device whose lock a stopped thread holds is left as it is: the run must still end.
        for (int attempt = 0; attempt < 100 && !device->CatchUp(); ++attempt) ::usleep(1000);
    }
}

void PromptOpened(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_promptsLock);
    g_promptsSounding.push_back(path);
}

void PromptSoundEnded(int fd) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_promptsLock);
        if (g_promptsSounding.empty()) return;  // an end the player never began: nothing to tell
        path = g_promptsSounding.front();
        g_promptsSounding.pop_front();
    }
    auto device = std::dynamic_pointer_cast<SoundDevice>(DeviceFor(fd));
    if (device) {
        device->MarkPromptEnd(path);
    } else {
        Emit("prompt-played", "\"path\":" + JsonString(path));  // no device: nothing was left to play
    }
}

void EndSoundRecording() {
    TheRecording().End();
}

}  // namespace sim
