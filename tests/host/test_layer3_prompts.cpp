// MP3 prompts on the simulated player: the updater's first prompt is a 1000 Hz tone coded as Layer III
// (MPEG-1 at 48000 Hz stereo, MPEG-2 at 16000 Hz mono); what the simulated sound device played, at its
// 44100 Hz stereo, must hold 1000 Hz within 0.5 %.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/sim_run.h"
#include "tests/support/disc_folder.h"

namespace {

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
};

uint32_t Le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    Wav w;
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return w;
    for (size_t at = 12; at + 8 <= s.size();) {
        std::string id = s.substr(at, 4);
        size_t size = Le(s, at + 4, 4);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= s.size()) {
            w.channels = static_cast<int>(Le(s, body + 2, 2));
            w.rate = static_cast<int>(Le(s, body + 4, 4));
        } else if (id == "data") {
            size = std::min(size, s.size() - body);
            for (size_t i = 0; i + 1 < size; i += 2)
                w.samples.push_back(static_cast<int16_t>(Le(s, body + i, 2)));
        }
        at = body + size + (size & 1);
    }
    return w;
}

struct ToneCase {
    const char* fixture;
    const char* what;
};

class Layer3Prompts : public testing::TestWithParam<ToneCase> {};

TEST_P(Layer3Prompts, ToneComesOutAt1000Hz) {
    const ToneCase& c = GetParam();
    std::ifstream fixture(std::string(UPDATER_SOURCE_DIR) + "/tests/host/mpeg_data/" + c.fixture,
                          std::ios::binary);
    std::ostringstream mp3;
    mp3 << fixture.rdbuf();
    ASSERT_GT(mp3.str().size(), 1000u);

    // A disc for a model without images: the updater greets, finds nothing to write and restarts.
    simtest::Root root;
    for (int i = 0; i < 6; i++) root.Write("dev/flh" + std::to_string(i), std::string(6 * 65536, '\0'));
    root.Write("lpn/version.dat", "9.0.0\n");
    root.Write(testdisc::InRoot("en-gb/upd005.mp3"), mp3.str());
    simtest::Options options;
    options.model = "PX";
    options.speed = 10;
    options.extra = {"--limit", "120"};
    simtest::Result r = simtest::Run(root, options);
    ASSERT_NE(r.Final(), nullptr) << r.stderrText;
    EXPECT_EQ(r.Final()->kind, "restart") << r.console;
    std::vector<std::string> prompts = r.Prompts();
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0], "upd005");

    Wav wav = ReadWav(r.outDir + "/spoken.wav");
    ASSERT_EQ(wav.rate, 44100);
    ASSERT_EQ(wav.channels, 2);
    // The tone: from the first to the last sample above an eighth of full scale.
    size_t first = wav.samples.size(), last = 0;
    for (size_t i = 0; i < wav.samples.size(); i++) {
        if (std::abs(static_cast<int>(wav.samples[i])) > 4096) {
            first = std::min(first, i / 2);
            last = i / 2;
        }
    }
    ASSERT_LT(first, last) << "no tone in spoken.wav";
    double seconds = (last - first) / 44100.0;
    EXPECT_NEAR(seconds, 1.0, 0.1) << c.what;
    // Its frequency on each channel, from the zero crossings of the middle 80 %.
    size_t from = first + (last - first) / 10, to = last - (last - first) / 10;
    for (int ch = 0; ch < 2; ch++) {
        int crossings = 0;
        for (size_t i = from + 1; i < to; i++) {
            crossings += (wav.samples[2 * (i - 1) + ch] < 0) != (wav.samples[2 * i + ch] < 0);
        }
        double hz = crossings / 2.0 / ((to - from) / 44100.0);
        std::printf("%s, channel %d: tone of %.3f s at %.2f Hz\n", c.what, ch, seconds, hz);
        EXPECT_NEAR(hz, 1000.0, 5.0) << c.what << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, Layer3Prompts,
                         testing::Values(ToneCase{"tone1k-48k-stereo.mp3", "MPEG-1 48000 Hz stereo"},
                                         ToneCase{"tone1k-16k-mono.mp3", "MPEG-2 16000 Hz mono"}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             return std::string(info.index == 0 ? "Stereo48k" : "Mono16k");
                         });

}  // namespace
