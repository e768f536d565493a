/*
 * Emulates the flash partitions and faulty update images on plain files under the device root,
 * with the misbehaviour taken from the scenario's set-up lines. OpenFlash and OpenImageWithFault
 * parse those lines anew at each open, pick the faults for the name being opened and register a
 * device object for the descriptor. From then on the platform layer sends reads and writes on that
 * descriptor to the object, which applies its faults. Cached writes and read progress belong to
 * one open descriptor, while the record of corrupt-once faults is shared by the whole process.
 */
#include "platform/sim/sim_flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/disc_layout.h"
#include "platform/flash_layout.h"
#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_devices.h"

namespace sim {
namespace {

constexpr const char* kImageRoot = DISC_MOUNT_POINT DISC_UPDATE_FOLDER_NAME "/";

std::string DeviceName(int index) {
    return "flh" + std::to_string(index);
}

// Takes the next two words of a fault line; *block is set only when the number is decimal, whole
// and not negative.
bool ParseBlock(std::istringstream& in, long* block, std::string* error) {
    std::string word, number;
    if (!(in >> word >> number) || word != "block") {
        *error = "expected 'block K'";
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, hence the reset. The
    // check of *end refuses a tail, as in "12x".
    errno = 0;
    long value = std::strtol(number.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0) {
        *error = "bad block number '" + number + "'";
        return false;
    }
    *block = value;
    return true;
}

// The words of the faults that strike an image file (`image`) or a partition, as "a|b|c".
std::string FaultWords(bool image) {
    std::string words;
    for (const FaultWord& f : kFaultWords) {
        if (!(image ? f.onImage : f.onPartition)) continue;
        words += (words.empty() ? "" : "|") + std::string(f.word);
    }
    return words;
}

// A corrupt-once fault strikes the first write of its block in the run only. Each run has a root of its
// own, so the blocks already struck are known by root, device and block.
bool FirstCorruption(const std::string& device, long block) {
    // Static, so a block stays struck when its partition is closed and opened again. With root
    // "/tmp/r", block 3 of "/dev/flh2" is kept as "/tmp/r//dev/flh2:3", and insert reports true
    // only the first time.
    static std::mutex lock;
    static std::set<std::string> struck;
    std::lock_guard<std::mutex> hold(lock);
    return struck.insert(GetConfig().root + "/" + device + ":" + std::to_string(block)).second;
}

class FlashDevice : public Device {
   public:
    FlashDevice(int index, off_t size, std::vector<Fault> faults, uint64_t writeUs, bool cache)
        : path_("/dev/" + DeviceName(index)),
          size_(size),
          faults_(std::move(faults)),
          writeUs_(writeUs),
          cache_(cache) {}

    // The event goes out before any fault is looked up, so a write that then fails is reported
    // too. The faults follow, then the clipping to the partition's end, the delay and last the
    // data. A write refused on the way leaves the file position where it was.
    ssize_t Write(int fd, const void* buf, size_t count) override {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        std::string where = "\"device\":\"" + path_ + "\",\"offset\":" + std::to_string(at);
        if (EmitAndAsk("flash-write", where + ",\"length\":" + std::to_string(count)) ==
            EventSink::kAnswerCutDuringWrite) {
            // The power goes while this block is written: the flash keeps part of it (nothing of a write
            // still in the cache), and the program goes no further.
            size_t kept = cache_ ? 0 : TornLength(count);
            // The torn part goes straight to the file at the write's own offset, past Put.
            if (kept > 0 && ::pwrite(fd, buf, kept, at) < 0) kept = 0;
            Emit("flash-torn", where + ",\"kept\":" + std::to_string(kept), true);
            // pause returns after a handled signal, so the loop is what keeps this thread from
            // going on.
            for (;;) pause();
        }
        // Only the block in which the write starts is matched against the faults, even when the
        // data runs into the next one.
        long block = static_cast<long>(at / kFlashBlock);
        bool corrupt = false;
        for (const Fault& f : faults_) {
            if (f.block != block) continue;
            switch (f.kind) {
                case FaultKind::kWriteError:
                    errno = EIO;
                    return -1;
                case FaultKind::kZeroWrite:
                    return 0;
                case FaultKind::kShortWrite:
                    // The loop goes on after this, so faults on one block add up: a 1000-byte
                    // write is cut to 500, and a corrupt fault then damages those 500.
                    count /= 2;
                    break;
                case FaultKind::kCorrupt:
                    corrupt = true;
                    break;
                case FaultKind::kCorruptOnce:
                    // When the write is already marked corrupt, the once-only strike is not looked
                    // up and so is not used up.
                    corrupt = corrupt || FirstCorruption(block);
                    break;
                default:
                    break;
            }
        }
        // A partition never grows: a write past its end comes up short, one at the end fails.
        if (at >= size_) {
            errno = ENOSPC;
            return -1;
        }
        // With a size of 1000, a write of 200 bytes at 900 keeps 100 and returns 100.
        if (static_cast<off_t>(count) > size_ - at) count = static_cast<size_t>(size_ - at);
        // The flash takes its time to write (the simulation clock's time).
        if (writeUs_ > 0 && count > 0) plat::SleepUs(writeUs_);
        if (!corrupt || count == 0) return Put(fd, at, buf, count);
        // The write reports success, but the partition keeps one bit of the block flipped.
        std::vector<unsigned char> kept(static_cast<const unsigned char*>(buf),
                                        static_cast<const unsigned char*>(buf) + count);
        // For 500 bytes this changes byte 250, for example from 0x41 to 0x51. The change is made
        // in a copy, so the caller's buffer stays as it was.
        kept[count / 2] ^= 0x10;
        return Put(fd, at, kept.data(), count);
    }

    int Fsync(int fd) override { return Flush(fd); }

    ssize_t Read(int fd, void* buf, size_t count) override {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        // A read fails when any block it touches has a read error. The last block is that of the
        // last byte, so a read ending exactly on a block boundary does not count the next block;
        // an empty read counts only the block it stands in.
        long first = static_cast<long>(at / kFlashBlock);
        long last =
            count == 0 ? first : static_cast<long>((at + static_cast<off_t>(count) - 1) / kFlashBlock);
        for (const Fault& f : faults_) {
            if (f.kind == FaultKind::kReadError && f.block >= first && f.block <= last) {
                errno = EIO;
                return -1;
            }
        }
        ssize_t got = ::read(fd, buf, count);
        // What the cache holds is read in place of the partition's bytes, later writes over earlier ones.
        for (const auto& [offset, bytes] : cached_) {
            // Only the overlap of the bytes really read and the cached write is copied. For a read
            // of 100 bytes at 0 and a cached write of 100 bytes at 50, from is 50 and to is 100,
            // so the second half of the buffer is replaced. A failed read gives an empty overlap.
            off_t from = std::max(at, offset);
            off_t to = std::min(at + static_cast<off_t>(got > 0 ? got : 0),
                                offset + static_cast<off_t>(bytes.size()));
            if (from < to)
                std::memcpy(static_cast<uint8_t*>(buf) + (from - at), bytes.data() + (from - offset),
                            static_cast<size_t>(to - from));
        }
        return got;
    }

    // Runs while the descriptor is still open, since plat::Close calls ForgetDevice before
    // ::close; the flush depends on that order.
    void Closing(int fd) override {
        Flush(fd);
        Emit("flash-close", "\"device\":\"" + path_ + "\"");
    }

   private:
    // This member hides the function of the same name outside the class, so the call must be
    // qualified with sim::.
    bool FirstCorruption(long block) const { return sim::FirstCorruption(path_, block); }

    // Writes at `at`, into the cache when it is on.
    ssize_t Put(int fd, off_t at, const void* data, size_t count) {
        // Without the cache, ::write moves the file position by itself.
        if (!cache_) return ::write(fd, data, count);
        const auto* bytes = static_cast<const uint8_t*>(data);
        cached_.emplace_back(at, std::vector<uint8_t>(bytes, bytes + count));
        // Nothing was written to the file, so the position is moved by hand; otherwise the next
        // write would land at the same offset.
        if (::lseek(fd, at + static_cast<off_t>(count), SEEK_SET) < 0) return -1;
        return static_cast<ssize_t>(count);
    }

    // Puts what the cache holds on the partition, in the order it was written.
    int Flush(int fd) {
        // With an empty cache the result only tells whether the descriptor is open.
        int result = ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
        // A write that fails does not stop the later ones. pwrite leaves the file position alone,
        // so the caller's next read or write goes on where it was.
        for (const auto& [offset, bytes] : cached_) {
            if (::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
                result = -1;
        }
        cached_.clear();
        return result;
    }

    std::string path_;
    off_t size_;
    std::vector<Fault> faults_;
    uint64_t writeUs_;
    bool cache_;
    // Oldest write first. Both Read and Flush rely on this order to let a later write win where
    // two overlap. Another descriptor on the same partition does not see these bytes until they
    // are flushed.
    std::vector<std::pair<off_t, std::vector<uint8_t>>> cached_;
};

// An update image with at least one fault, read through its descriptor. Each open gets a new
// object, so a shrink fault starts afresh with it.
class FaultyImage : public Device {
   public:
    FaultyImage(std::string name, std::vector<Fault> faults)
        : name_(std::move(name)), faults_(std::move(faults)) {}

    ssize_t Read(int fd, void* buf, size_t count) override {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        for (const Fault& f : faults_) {
            // Unlike on a partition, only the block where the read starts counts.
            if (f.kind == FaultKind::kReadError && f.block == static_cast<long>(at / kFlashBlock)) {
                Emit("image-read-error",
                     "\"name\":" + JsonString(name_) + ",\"offset\":" + std::to_string(at));
                errno = EIO;
                return -1;
            }
            // Strikes only a read that starts exactly at the block, so the caller's next read,
            // further on, is served in full. A count of 1 is left alone, because half of it would
            // be 0 and look like the end of the file.
            if (f.kind == FaultKind::kShortRead && at == f.block * kFlashBlock && count > 1) {
                Emit("image-short-read",
                     "\"name\":" + JsonString(name_) + ",\"offset\":" + std::to_string(at));
                count /= 2;
            }
            if (f.kind == FaultKind::kShrink && readToEnd_) {
                // With block 2 the file now seems to end after two blocks: a read from there on
                // returns 0, and one that crosses the end is clipped.
                off_t end = f.block * kFlashBlock;
                if (at >= end) return 0;
                if (static_cast<off_t>(count) > end - at) count = static_cast<size_t>(end - at);
            }
        }
        ssize_t got = ::read(fd, buf, count);
        // Compared with the count after any halving, so a short-read fault is not taken for the
        // end of the file.
        if (got >= 0 && static_cast<size_t>(got) < count) readToEnd_ = true;
        return got;
    }

    void Closing(int) override { Emit("image-close", "\"name\":" + JsonString(name_)); }

   private:
    std::string name_;
    std::vector<Fault> faults_;
    bool readToEnd_ = false;  // a shrink fault strikes once the file has been read to its end
};

}  // namespace

// Returns false with *error untouched when the line is not a fault line at all, and false with a
// message when it is one but is malformed. *fault is written only on success. Text from '#' on is
// ignored.
bool ParseFault(const std::string& line, Fault* fault, std::string* error) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::string word;
    if (!(in >> word) || word != "fault") return false;
    std::string target, kind;
    if (!(in >> target)) {
        *error = "fault: no device";
        return false;
    }
    Fault f;
    f.image = target == "image";
    if (f.image) {
        const FaultWord* named = nullptr;
        if (!(in >> f.target >> kind) || !(named = FaultNamed(kind, true))) {
            *error = "fault image: expected 'NAME " + FaultWords(true) + " block K'";
            return false;
        }
        // OpenImageWithFault compares this name with the last part of a path, so a name with a
        // slash could not match.
        if (f.target.find('/') != std::string::npos) {
            *error = "fault image: NAME is a file name";
            return false;
        }
        f.kind = named->kind;
    } else {
        bool known = false;
        for (int i = 0; i < 6; ++i) known = known || target == DeviceName(i);
        if (!known || !(in >> kind)) {
            *error = "fault: expected flh0..flh5 or image, then the fault";
            return false;
        }
        f.target = target;
        const FaultWord* named = FaultNamed(kind, false);
        if (!named) {
            *error = "fault: unknown kind '" + kind + "'";
            return false;
        }
        f.kind = named->kind;
    }
    // Only kinds that strike a block take 'block K'; after any other kind those words count as
    // unexpected below.
    if (FaultHasBlock(f.kind) && !ParseBlock(in, &f.block, error)) return false;
    std::string extra;
    if (in >> extra) {
        *error = "fault: unexpected '" + extra + "'";
        return false;
    }
    *fault = f;
    return true;
}

// Lines that are no faults and malformed fault lines are both passed over here, and the message is
// dropped.
std::vector<Fault> ScenarioFaults() {
    std::vector<Fault> faults;
    for (const std::string& line : GetConfig().setupLines) {
        Fault f;
        std::string error;
        if (ParseFault(line, &f, &error)) faults.push_back(f);
    }
    return faults;
}

// The last well-formed 'flash write-time N' line counts; without one the result is 0 and writes
// take no extra time.
long ScenarioFlashWriteMs() {
    long ms = 0;
    for (const std::string& line : GetConfig().setupLines) {
        std::istringstream in(line.substr(0, line.find('#')));
        std::string flash, what, extra;
        long value = 0;
        if (in >> flash >> what >> value && flash == "flash" && what == "write-time" && !(in >> extra) &&
            value >= 0)
            ms = value;
    }
    return ms;
}

// The last 'flash cache VALUE' line counts, and any value but "on" turns the cache off.
bool ScenarioFlashCache() {
    bool on = false;
    for (const std::string& line : GetConfig().setupLines) {
        std::istringstream in(line.substr(0, line.find('#')));
        std::string flash, what, value, extra;
        if (in >> flash >> what >> value && flash == "flash" && what == "cache" && !(in >> extra))
            on = value == "on";
    }
    return on;
}

int OpenFlash(int index, int flags, int mode) {
    std::string name = DeviceName(index);
    std::vector<Fault> mine;
    for (const Fault& f : ScenarioFaults()) {
        if (f.image || f.target != name) continue;
        // These two faults strike at the open itself, so the device object is never made for them.
        if (f.kind == FaultKind::kMissing || f.kind == FaultKind::kOpenError) {
            errno = f.kind == FaultKind::kMissing ? ENOENT : EIO;
            return -1;
        }
        mine.push_back(f);
    }
    std::string path = GetConfig().root + "/dev/" + name;
    // A device node is never created or cut by opening it.
    int fd = ::open(path.c_str(), (flags & ~(O_CREAT | O_TRUNC | O_EXCL)) | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    // Only a regular file may stand for a partition, which keeps a real device node under the root
    // from being used.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = ENODEV;
        return -1;
    }
    // Milliseconds to microseconds of simulated time, spent once per write call whatever its
    // length.
    auto writeUs = static_cast<uint64_t>(ScenarioFlashWriteMs()) * 1000;
    RegisterDevice(
        fd, std::make_shared<FlashDevice>(index, st.st_size, std::move(mine), writeUs, ScenarioFlashCache()));
    Emit("flash-open", "\"device\":\"/dev/" + name + "\"");
    return fd;
}

// While *handled is false, the -1 only means that the path is not taken here, and plat::Open then
// opens it as a plain file.
int OpenImageWithFault(const char* path, int flags, int mode, bool* handled) {
    *handled = false;
    size_t rootLength = std::strlen(kImageRoot);
    if (!path || std::strncmp(path, kImageRoot, rootLength) != 0) return -1;
    // MODEL/LANGUAGE/NAME below the update folder.
    std::string rest = path + rootLength;
    size_t first = rest.find('/');
    size_t last = rest.rfind('/');
    // Exactly two slashes are accepted: "M/EN/a.bin" passes, while "M/a.bin" and "M/EN/x/a.bin" do
    // not.
    if (first == std::string::npos || first == last || rest.find('/', first + 1) != last) return -1;
    std::string name = rest.substr(last + 1);
    std::vector<Fault> bad;
    for (const Fault& f : ScenarioFaults()) {
        // Only the file name is compared, so a fault strikes that name in every model and language
        // folder.
        if (f.image && f.target == name) bad.push_back(f);
    }
    if (bad.empty()) return -1;
    *handled = true;
    int fd = ::open((GetConfig().root + path).c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) RegisterDevice(fd, std::make_shared<FaultyImage>(name, std::move(bad)));
    return fd;
}

}  // namespace sim
