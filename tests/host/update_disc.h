// Test support for the update scenarios: an update disc and a device root with known partition contents,
// and the contents each partition must have afterwards.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/flash_layout.h"
#include "prompts/catalogue.h"
#include "tests/host/sim_run.h"
#include "tests/support/disc_folder.h"
#include "tests/unit/flash_expect.h"

namespace updatetest {

constexpr size_t kPartitionBytes = 6 * kFlashBlockBytes;
constexpr const char* kPartitionImages[] = {"flh0", "flh1", "update.img", "", "flh4", "flh5"};

inline std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
inline Bytes AsBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The 32 bytes of an identity record made of three numbers (the rest zero).
inline Bytes Record(int32_t first, int32_t second, int32_t third) {
    Bytes r(32, 0);
    const int32_t n[3] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = static_cast<uint8_t>(static_cast<uint32_t>(n[i]) >> (8 * j));
    }
    return r;
}

class Disc {
   public:
    explicit Disc(std::string model = "OQ") : model_(std::move(model)) {
        for (int i = 0; i < 6; ++i) {
            before_[i] = Pattern(kPartitionBytes, static_cast<uint8_t>(40 + i));
            root_.Write("dev/flh" + std::to_string(i), AsText(before_[i]));
            want_[i] = before_[i];
        }
        root_.Write("lpn/version.dat", "1.10.0\n");
        root_.WritePlayerStandIn();
    }

    const simtest::Root& Root() const { return root_; }
    const std::string& Model() const { return model_; }
    const Bytes& Before(int partition) const { return before_[partition]; }
    // The identity record the loader partition holds before the run.
    Bytes LoaderRecord() const { return Bytes(before_[0].begin() + 16, before_[0].begin() + 48); }

    // A prompt folder of the disc ("gener" or a language) holding every prompt the updater can say, each a
    // short ADPCM prompt of silence. With `seconds`, the prompts of the writing and of the run's end (the
    // ones a signal or a fault meets) last that long, as a real disc's do.
    void Language(const std::string& name, double seconds = 0) {
        std::string prompt = std::string("\x22\x56\0\0", 4) + std::string(64, '\0');  // 22050 Hz, 128 samples
        if (seconds > 0) {
            for (const char* n :
                 {"upd018", "upd037", "upd019", "upd021", "upd027", "upd029", "spe002", "upd026"})
                LongPrompt(name, n, seconds);
        }
        for (const PromptInfo& p : kPromptCatalogue) {
            std::string n = p.id == Prompt::kLanguageName ? name : p.name;
            if (!root_.Exists(testdisc::InRoot() + name + "/" + n + ".m"))
                root_.Write(testdisc::InRoot() + name + "/" + n + ".m", prompt);
        }
    }
    // Makes one prompt of a prompt folder last `seconds` (of silence).
    void LongPrompt(const std::string& folder, const std::string& prompt, double seconds) {
        // 22050 Hz, two samples a byte.
        root_.Write(testdisc::InRoot() + folder + "/" + prompt + ".m",
                    std::string("\x22\x56\0\0", 4) + std::string(static_cast<size_t>(seconds * 11025), '\0'));
    }
    // A prompt folder holding every prompt of the updater's catalogue, each the ".m" file `prompt`.
    void Prompts(const std::string& name, const std::string& prompt) {
        for (const PromptInfo& p : kPromptCatalogue) {
            std::string n = p.id == Prompt::kLanguageName ? name : p.name;
            root_.Write(testdisc::InRoot() + name + "/" + n + ".m", prompt);
        }
    }
    std::string ImageFolder(const std::string& language) const {
        return testdisc::InRoot() + model_ + "/" + language + "/";
    }
    // An image file in the image folder of a language; its bytes are kept for the expectations.
    const Bytes& Image(const std::string& language, const std::string& name, size_t size) {
        Bytes& b = images_[name];
        b = Pattern(size, static_cast<uint8_t>(name.size() * 7 + size % 251));
        root_.Write(ImageFolder(language) + name, AsText(b));
        if (!root_.Exists(ImageFolder(language) + "version.dat")) {
            root_.Write(ImageFolder(language) + "version.dat", "1.12.0\n");
        }
        return b;
    }
    // The five images of a full update, and its version file.
    void FullImageFolder(const std::string& language, const std::string& version = "1.12.0\n") {
        Image(language, "flh0", 100000);
        Image(language, "flh1", 3 * kFlashBlockBytes);
        Image(language, "update.img", 2 * kFlashBlockBytes + 5);
        Image(language, "flh4", kFlashBlockBytes);
        Image(language, "flh5", 70000);
        root_.Write(ImageFolder(language) + "version.dat", version);
    }
    void InstalledVersion(const std::string& text) { root_.Write("lpn/version.dat", text); }
    void DiscVersion(const std::string& language, const std::string& text) {
        root_.Write(ImageFolder(language) + "version.dat", text);
    }
    void Remove(const std::string& relative) const { std::remove((root_.Path() + "/" + relative).c_str()); }
    const Bytes& ImageBytes(const std::string& name) const { return images_.at(name); }
    const Bytes& Wanted(int partition) const { return want_[partition]; }
    void DiscFile(const std::string& name, const std::string& content) {
        root_.Write(testdisc::InRoot() + name, content);
    }

    // Expectations: partition `p` gets image `name` (with the record stamped when given).
    void ExpectWritten(int p, const std::string& name, const Bytes& record = Bytes(), long blocks = -1) {
        want_[p] = ExpectedCopy(images_.at(name), before_[p], record, blocks);
    }
    // A whole update: every partition an update writes gets its image, the loader with the record it held.
    void ExpectEveryImageWritten() {
        for (int p : kWriteOrder)
            ExpectWritten(p, kFlashPartitions[p].image, p == kLoaderPartition ? LoaderRecord() : Bytes());
    }
    void ExpectPartition(int p, const Bytes& bytes) { want_[p] = bytes; }
    // A partition of `blocks` blocks of what it held before (the disc's partitions have six).
    void PartitionSize(int p, size_t blocks) {
        before_[p].resize(blocks * kFlashBlockBytes);
        want_[p] = before_[p];
        root_.Write("dev/flh" + std::to_string(p), AsText(before_[p]));
    }
    // The identity record partition 0 holds now.
    Bytes LoaderRecordNow() const {
        Bytes now = AsBytes(root_.Read("dev/flh0"));
        return now.size() < 48 ? Bytes() : Bytes(now.begin() + 16, now.begin() + 48);
    }
    // Every partition holds what it must, byte for byte.
    void CheckFlash() const {
        for (int i = 0; i < 6; ++i) {
            Bytes now = AsBytes(root_.Read("dev/flh" + std::to_string(i)));
            ASSERT_EQ(now.size(), want_[i].size()) << "flh" << i;
            size_t at = 0;
            while (at < now.size() && now[at] == want_[i][at]) ++at;
            EXPECT_EQ(at, now.size()) << "flh" << i << " differs first at byte " << at;
        }
    }

   private:
    std::string model_;
    simtest::Root root_;
    std::array<Bytes, 6> before_;
    std::array<Bytes, 6> want_;
    std::map<std::string, Bytes> images_;
};

}  // namespace updatetest
