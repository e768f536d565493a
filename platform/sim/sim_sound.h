// The sound device "/dev/dsp" and the mixer "/dev/mixer" of the simulated player.
//
// The sound device takes the OSS requests the audio output uses (fragment set-up, sync, sample format,
// channels, rate, block size, output space). Its buffer holds the fragments the set-up asked for and is
// played at the set rate on the simulation clock, so a write waits as long as it would on the board.
// Every sample is appended to `spoken.wav` in the output folder (none when the folder is empty) once it
// has been played; the file's header is brought up to date after every append, so the file stays valid
// whenever the run ends. What the buffer still holds when the run ends is not in it. The mixer keeps its
// channel levels and records every change as a `mixer` event.
//
// Set-up lines `sound missing` and `mixer missing` make the device absent (open fails with ENOENT).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/sim_devices.h"

namespace sim {

int OpenSound(int flags, int mode);
int OpenMixer(int flags, int mode);

// Buffer geometry before any SNDCTL_DSP_SETFRAGMENT request.
constexpr int kDefaultFragmentSize = 4096;
constexpr int kDefaultFragments = 4;

// The name of the recording in the output folder.
constexpr const char* kSpokenWav = "spoken.wav";

// Where the samples also go as they are played (updater-sim --interactive: the PC's sound output).
class LiveOutput {
   public:
    virtual ~LiveOutput() = default;
    // 16-bit little-endian samples, interleaved when stereo. Must not wait long: it runs as the program
    // writes to the sound device.
    virtual void Play(const void* data, size_t bytes, int rate, int channels) = 0;
};
// Set before the run starts (nullptr: none); the program's process inherits it.
void SetLiveOutput(LiveOutput* output);

// Brings the recording up to what the open sound devices have played by now (before the run ends).
void SoundPlayedUntilNow();

// A prompt's sound, from the prompt player to the device's output: PromptOpened as the player opens it
// (plat::NotePrompt), PromptSoundEnded once the sound output has handed the device `fd` the last of it
// (plat::NotePromptSoundEnd; -1: no device). Once the device has played that far, it emits
// `prompt-played` {path} (at once when nothing of it is left to play).
void PromptOpened(const std::string& path);
void PromptSoundEnded(int fd);

// Closes the recording, so that the next sample written starts a new one (for tests).
void EndSoundRecording();

// True when the scenario holds the set-up line `words` (compared word by word).
bool HasSetupLine(const std::string& words);

}  // namespace sim
