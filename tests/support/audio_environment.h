// One sound output for a whole test program, as in the updater, playing into the simulated sound device
// whose recording lands in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_sound.h"

namespace testaudio {

// The folder of the recording (its "spoken.wav").
inline std::string& RecordingDir() {
    static std::string dir;
    return dir;
}

class AudioEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        char dir[] = "/tmp/audiooutXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        RecordingDir() = dir;
        sim::Config& c = sim::GetConfig();
        c.outDir = RecordingDir();
        c.speed = 10;
        InitAudio();
        ASSERT_TRUE(AudioOutputRunning(nullptr));
    }
    void TearDown() override {
        StopSilenceTicks();
        StopAudio();
        sim::EndSoundRecording();
        std::system(("rm -rf " + RecordingDir()).c_str());
    }
};

}  // namespace testaudio
