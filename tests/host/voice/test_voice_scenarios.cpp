// The voice end to end: updater-sim on discs whose ".m" prompts the encoder made, checked on what the
// simulated sound device recorded (spoken.wav) and on the transcript.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/sim_run.h"
#include "tests/support/disc_folder.h"
#include "tests/support/scenario_keys.h"
#include "tests/support/wav_reader.h"

namespace {

using simtest::Event;
using simtest::Options;
using simtest::Result;
using simtest::Root;
using testkeys::Key;
using testkeys::Lines;
using testkeys::Press;
using testkeys::Release;

constexpr double kRate = 44100;

// A tone recorded at `rate` and made into a prompt file at `relative` under the root by prompt-encode.
void TonePrompt(const Root& root, const std::string& relative, int rate, double hz, double seconds,
                int amplitude) {
    std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    }
    std::string wav = root.Path() + "/../tone" + std::to_string(rate) + ".wav";
    testwav::Write(wav, rate, 1, s);
    root.Write(relative, "");  // makes the folders
    std::string cmd =
        std::string(PROMPT_ENCODE) + " '" + wav + "' '" + root.Path() + "/" + relative + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The left channel of the recording; with `mono`, the right one is checked to be the same.
std::vector<int> Left(const Result& r, bool mono = true) {
    testwav::Wav w = testwav::Read(r.outDir + "/spoken.wav");
    EXPECT_TRUE(w.ok) << "no recording";
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    // A mono prompt plays the same on both sides (the junction ramp, one unit per sample value, may leave
    // them one apart).
    std::vector<int> left;
    size_t apart = 0;
    for (size_t i = 0; i + 1 < w.samples.size(); i += 2) {
        left.push_back(w.samples[i]);
        apart += std::abs(w.samples[i] - w.samples[i + 1]) > 1;
    }
    if (mono) {
        EXPECT_EQ(apart, 0u);
    }
    return left;
}

// The frequency of the signal in [begin, end) from its rising zero crossings, placed by interpolation.
double Frequency(const std::vector<int>& s, size_t begin, size_t end) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double at = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
}

// First and one past the last frame louder than `level`.
std::pair<size_t, size_t> LoudPart(const std::vector<int>& s, int level, size_t from = 0,
                                   size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    size_t begin = to, end = from;
    for (size_t i = from; i < to; ++i) {
        if (std::abs(s[i]) > level) {
            begin = std::min(begin, i);
            end = i + 1;
        }
    }
    return {begin, end};
}

// From the first to the last change of sign: how long a tone sounds (the fade into the silence after
// it never changes sign).
double SoundingSeconds(const std::vector<int>& s) {
    size_t first = 0, last = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if ((s[i - 1] < 0 && s[i] > 0) || (s[i - 1] > 0 && s[i] < 0)) {
            if (!first) first = i;
            last = i;
        }
    }
    return (last - first) / kRate;
}

TEST(VoiceScenario, ATonePlaysAtItsPitchFromEveryRecordingRate) {
    for (int rate : {8000, 16000, 22050, 32000, 48000}) {
        SCOPED_TRACE(rate);
        Root root;  // no language folder: the run goes straight to its restart and its last prompts
        TonePrompt(root, testdisc::InRoot("gener/upd026.m"), rate, 1000, 0.5, 12000);
        Result r = simtest::Run(root, Options{.speed = 10});
        ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
        ASSERT_EQ(r.Prompts(), std::vector<std::string>{"upd026"});
        EXPECT_EQ(r.OfKind("prompt")[0]->Text("path"), testdisc::OnPlayer("gener/upd026.m"));
        std::vector<int> s = Left(r);
        auto [begin, end] = LoudPart(s, 6000);
        ASSERT_LT(begin, end);
        // As long as recorded, give or take the ADPCM attack (the step size grows from its smallest value)
        // and half a period.
        EXPECT_NEAR(SoundingSeconds(s), 0.5, 0.01) << "the tone lasts as long as recorded";
        size_t margin = (end - begin) / 10;
        double hz = Frequency(s, begin + margin, end - margin);
        EXPECT_NEAR(hz, 1000, 5) << "measured " << hz << " Hz";
    }
}

TEST(VoiceScenario, AStereoMpegPromptPlaysAtItsPitch) {
    // A 48000 Hz stereo Layer II prompt (Debian's twolame makes it): every frame goes to the output as
    // 48000 Hz stereo and is brought to 44100 Hz there.
    Root root;
    std::vector<int16_t> s;
    for (int i = 0; i < 48000 / 2; ++i) {
        auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        s.push_back(v);
        s.push_back(v);
    }
    std::string wav = root.Path() + "/../mpeg.wav";
    testwav::Write(wav, 48000, 2, s);
    root.Write(testdisc::InRoot("gener/upd026.mp2"), "");
    std::string cmd =
        "twolame --quiet -b 192 '" + wav + "' '" + root.Path() + testdisc::OnPlayer("gener/upd026.mp2") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "twolame is needed (scripts/setup installs it)";
    Result r = simtest::Run(root, Options{.speed = 10});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
    ASSERT_EQ(r.Prompts(), std::vector<std::string>{"upd026"});
    std::vector<int> left = Left(r, false);  // the encoder quantises each channel on its own
    auto [begin, end] = LoudPart(left, 6000);
    ASSERT_LT(begin, end);
    EXPECT_NEAR(SoundingSeconds(left), 0.5, 0.03);  // and the encoder's delay
    size_t margin = (end - begin) / 10;
    EXPECT_NEAR(Frequency(left, begin + margin, end - margin), 1000, 5);
}

// Runs of about the same frequency, measured in windows of 20 ms of sound: the median of each run of at
// least three windows (a window across the junction of two prompts measures neither).
std::vector<double> FrequencyRuns(const std::vector<int>& s, size_t from, size_t to) {
    std::vector<std::vector<double>> groups;
    const size_t window = 882;
    for (size_t at = from; at + window <= to; at += window) {
        auto [b, e] = LoudPart(s, 2000, at, at + window);
        if (e - b < window * 9 / 10) continue;
        double hz = Frequency(s, at, at + window);
        if (hz == 0) continue;
        if (groups.empty() || std::abs(hz - groups.back().back()) > groups.back().back() * 0.05)
            groups.emplace_back();
        groups.back().push_back(hz);
    }
    std::vector<double> runs;
    for (std::vector<double>& g : groups) {
        if (g.size() < 3) continue;
        std::sort(g.begin(), g.end());
        double median = g[g.size() / 2];
        if (runs.empty() || std::abs(median - runs.back()) > runs.back() * 0.05) runs.push_back(median);
    }
    return runs;
}

// The edges of the first key click: its square wave jumps by 2560 from one frame to the next (the
// mid-step of the interpolation from 22050 Hz), far more than the prompts' smooth tones do. Edges come
// every half period, 33 samples at 22050 Hz; a jump at another distance (the way back into the prompt)
// is not the click's.
std::vector<size_t> ClickEdges(const std::vector<int>& s, size_t from, size_t to) {
    std::vector<size_t> edges;
    for (size_t i = from + 1; i < to; ++i) {
        if (std::abs(s[i] - s[i - 1]) < 2000 || (!edges.empty() && i - edges.back() <= 4)) continue;
        if (edges.size() >= 2 && (i - edges.back() < 60 || i - edges.back() > 72)) break;
        edges.push_back(i);
    }
    return edges;
}

// The end of the sound that goes on from `from`: the last loud frame before 10 ms without one.
size_t SoundEnd(const std::vector<int>& s, size_t from, int level) {
    size_t last = from;
    for (size_t i = from; i < s.size() && i < last + 441; ++i) {
        if (std::abs(s[i]) > level) last = i;
    }
    return last + 1;
}

struct Disc {
    Root root;
    Disc() {
        // Three prompts in the language folder, told apart by their pitch; the third one is long.
        TonePrompt(root, testdisc::InRoot("en-GB/spe001.m"), 22050, 400, 0.3, 6000);
        TonePrompt(root, testdisc::InRoot("en-GB/upd005.m"), 16000, 600, 0.3, 6000);
        TonePrompt(root, testdisc::InRoot("en-GB/upd009.m"), 22050, 900, 10.0, 6000);
        TonePrompt(root, testdisc::InRoot("gener/101160.m"), 22050, 1500, 0.2, 6000);
    }
};

TEST(VoiceScenario, PromptsPlayInOrderTheClickComesFirstAndAClearingCallCuts) {
    Disc disc;
    // The device never gets ready: after its greeting the updater asks the user to wait (upd009, 10 s).
    // Once it is asked for (the keypad reads keys by then), key 5 (no meaning here) clicks while upd009
    // plays; the volume key clicks and then stops the prompt; key "0" ends the run. The keys are timed
    // from upd009's start, which the release of a byte that is no key (9) marks without a word.
    Result r = simtest::Run(disc.root, Options{.scenario = Lines({
                                                   "keyboard ready never",
                                                   Release(Key::Unlisted(9)) + " when-prompt upd009",
                                                   Press("key 5") + " at 4",
                                                   Press("volume up") + " at 4.5",
                                                   Press("0") + " at 6",
                                               }),
                                               .speed = 5});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
    std::vector<std::string> prompts = r.Prompts();
    ASSERT_GE(prompts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(prompts.begin(), prompts.begin() + 3),
              (std::vector<std::string>{"spe001", "upd005", "upd009"}));

    std::vector<int> s = Left(r);
    // In order: 400, 600, 900 Hz, the click inside the 900 Hz prompt, and the cut.
    auto [begin, end] = LoudPart(s, 3000);
    ASSERT_LT(begin, end);
    std::vector<size_t> edges = ClickEdges(s, begin, end);
    ASSERT_GE(edges.size(), 10u) << "no click";
    std::vector<double> runs = FrequencyRuns(s, begin, edges.front());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NEAR(runs[0], 400, 8);
    EXPECT_NEAR(runs[1], 600, 12);
    EXPECT_NEAR(runs[2], 900, 18);

    // The click: ~334 Hz square wave (an edge every 33 samples at 22050 Hz, 66 frames here), 512
    // samples long (about 23 ms): 15 edges inside it, 14 half periods from the first to the last. The
    // jump into the click, 66 frames before its first edge, counts as one more when the prompt stood far
    // from the click's level at that moment.
    ASSERT_TRUE(edges.size() == 15 || edges.size() == 16) << edges.size();
    size_t firstEdge = edges[edges.size() - 15];
    double clickSeconds = (edges.back() - firstEdge) / kRate;
    EXPECT_NEAR(clickSeconds * kRate, 14 * 66, 1);
    EXPECT_NEAR(7 / clickSeconds, 22050.0 / 66, 1) << "Hz";
    std::vector<size_t> second = ClickEdges(s, edges.back() + 100, end);
    ASSERT_GE(second.size(), 15u) << "no click of the volume key";
    std::vector<double> after = FrequencyRuns(s, edges.back() + 100, second.front());
    ASSERT_EQ(after.size(), 1u) << "the prompt went on after the click";
    EXPECT_NEAR(after[0], 900, 18);

    // The cut: the key went down at t_key (the click was queued then) and the volume key cleared the
    // prompts at t_clear (the mixer was written right after). The prompt stops within about one device
    // buffer (23 ms) and one block (256 samples at 22050 Hz, 12 ms) of the clearing call.
    const Event* key = nullptr;
    for (const Event* e : r.OfKind("key")) {
        if (e->Number("byte") == KeyNamed("volume up")) key = e;
    }
    ASSERT_NE(key, nullptr);
    const Event* clear = nullptr;
    for (const Event* e : r.OfKind("mixer")) {
        if (e->t > key->t && !clear) clear = e;
    }
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->Number("pcm"), 75);
    size_t cut = SoundEnd(s, second.back(), 3000);
    double playedAfterClick = (cut - second.front()) / kRate;
    double sinceKey = clear->t - key->t;
    printf("clearing call %.1f ms after the key; sound of the cut prompt %.1f ms after the click began\n",
           sinceKey * 1000, playedAfterClick * 1000);
    EXPECT_LT(playedAfterClick, sinceKey + 0.023 + 0.012 + 0.015)
        << "played " << playedAfterClick << " s after the click; the clearing call came " << sinceKey
        << " s after the key";
    EXPECT_LT((cut - begin) / kRate, 0.3 + 0.3 + 5) << "upd009 (10 s) was cut";
}

TEST(VoiceScenario, VolumeKeysChangeTheMixerLevels) {
    Disc disc;
    // Each key waits until the one before it has been acted on: its console line, or the refusal heard
    // (a key clears the prompts). That can come while the key is still down: the key is let go at once
    // (its own late key-up byte is then one more release, which the keypad ignores for these keys).
    // upd009 is asked for once the keypad reads keys: a key pressed earlier could be flushed with the
    // keyboard's pending input.
    const Key up = "volume up";
    const Key down = "volume down";
    std::string scenario = "keyboard ready never\n" + Press(up) + " when-prompt upd009\n";
    auto next = [&scenario](Key key, Key previous, const std::string& condition) {
        scenario += Release(previous) + " " + condition + "\n" + Press(key) + " at 0\n";
    };
    for (int v = 75; v <= 100; v += 5) next(up, up, "when-console Volume = " + std::to_string(v) + " (");
    next(down, up, "when-prompt 101160");
    for (int v = 95; v >= 55; v -= 5) next(down, down, "when-console Volume = " + std::to_string(v) + " (");
    next("0", down, "when-prompt 101160");
    Result r =
        simtest::Run(disc.root, Options{.scenario = scenario, .speed = 10, .extra = {"--limit", "60"}});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;

    // Every change writes PCM, CD and master; after the third write the three levels are those of the
    // new volume.
    std::vector<const Event*> mixer = r.OfKind("mixer");
    ASSERT_EQ(mixer.size() % 3, 0u);
    std::vector<std::vector<long>> levels;
    for (size_t i = 2; i < mixer.size(); i += 3) {
        levels.push_back({mixer[i]->Number("pcm"), mixer[i]->Number("cd"), mixer[i]->Number("master")});
    }
    std::vector<std::vector<long>> expected = {{73, 53, 70}};
    for (int v = 75; v <= 100; v += 5) expected.push_back({v / 3 + 50, v / 3 + 30, v});
    for (int v = 95; v >= 55; v -= 5) expected.push_back({v / 3 + 50, v / 3 + 30, v});
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(levels[6], (std::vector<long>{83, 63, 100}));
    EXPECT_EQ(levels.back(), (std::vector<long>{68, 48, 55}));
    // The refused steps at 100 and at 55 are answered with "101160".
    std::vector<std::string> prompts = r.Prompts();
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "101160"), 2);
    EXPECT_GE(r.FindConsole("Volume = 100 (10)"), 0);
    EXPECT_GE(r.FindConsole("Volume = 55 (1)"), 0);
}

TEST(VoiceScenario, NoSoundDeviceAndNoMixerStillEndTheRun) {
    Disc disc;
    Result r =
        simtest::Run(disc.root, Options{.scenario = "sound missing\nmixer missing\nkeyboard ready never\n" +
                                                    Press("volume up") + " at 1\n" + Press("0") + " at 1.5\n",
                                        .speed = 10});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->kind, "restart");
    EXPECT_LT(r.Final()->t, 5.0) << "nothing waited for sound that could not play";
    EXPECT_GE(r.FindConsole("open(\"/dev/dsp\"): No such file or directory"), 0) << r.console;
    EXPECT_GE(r.FindConsole("/dev/mixer: No such file or directory"), 0) << r.console;
    EXPECT_GE(r.FindConsole("Volume = 5 (-9)"), 0) << r.console;
    EXPECT_TRUE(r.OfKind("mixer").empty());
}

}  // namespace
