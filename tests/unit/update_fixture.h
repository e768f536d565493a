// A device root in a temporary folder for the tests of the disc reader and the update engine: files of
// the disc and partitions under dev/, the transcript events collected, console output captured.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_config.h"
#include "tests/support/disc_folder.h"
#include "tests/unit/flash_expect.h"

namespace updatetest {

// Collects the simulator's event lines. Each access to lines_ holds lock_, so events may arrive on
// another thread while a test reads them.
class EventLog : public sim::EventSink {
   public:
    void Event(const std::string& line, bool) override {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(line);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.clear();
    }
    // Returns a copy, so the caller can walk the lines without holding the lock while new ones
    // arrive.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }
    // Lines of one kind.
    std::vector<std::string> Of(const std::string& kind) {
        // Lines() takes the lock; holding it here as well would deadlock, since std::mutex is not
        // recursive. The search is on the raw text "kind":"...", so a blank after the colon would
        // not match.
        std::vector<std::string> out;
        for (const std::string& l : Lines()) {
            if (l.find("\"kind\":\"" + kind + "\"") != std::string::npos) out.push_back(l);
        }
        return out;
    }

   private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class SimRoot : public ::testing::Test {
   protected:
    // Points the global simulator configuration at a fresh folder. A derived fixture that
    // overrides SetUp or TearDown must call these, or the settings are missing or leak into the
    // next test.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/updater-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/dev");
        std::filesystem::create_directories(root_ + testdisc::OnPlayer());
        sim::GetConfig().root = root_;
        sim::GetConfig().setupLines.clear();
        sim::GetConfig().speed = 1000;  // the pauses of the error paths pass in an instant
        sim::SetEventSink(&events_);
    }
    void TearDown() override {
        // The global sink points at events_, which dies with the fixture, so it is detached here.
        sim::SetEventSink(nullptr);
        sim::GetConfig().setupLines.clear();
        sim::GetConfig().speed = 1;
        std::filesystem::remove_all(root_);
    }

    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

    // Makes the parent folders as needed and replaces an existing file.
    void Write(const std::string& rel, const Bytes& bytes) {
        std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
        std::ofstream out(Path(rel), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& rel, const std::string& text) {
        Write(rel, Bytes(text.begin(), text.end()));
    }
    void MakeDir(const std::string& rel) { std::filesystem::create_directories(Path(rel)); }

    Bytes Read(const std::string& rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        // A missing file gives empty bytes, just as an empty file does.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Adds one setup line to the configuration; SetUp and TearDown clear the list, so it lasts for
    // one test.
    void Fault(const std::string& line) { sim::GetConfig().setupLines.push_back(line); }

    // Console output of a call.
    template <typename F>
    std::string Console(F&& call) {
        // Flushed before and after: text still buffered from earlier would otherwise land in the
        // capture, and the call's own output could be missing from it.
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        call();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    // fcntl with F_GETFD fails on a descriptor that is not open, and changes nothing on one that
    // is.
    static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

    std::string root_;
    EventLog events_;
};

}  // namespace updatetest
