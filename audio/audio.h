// Sound output: four prioritised play queues feeding the sound device at stereo 44100 Hz.
#pragma once

#include "common/types.h"

// Queue numbers, most urgent last: 0 silence, 1 (unused by the updater), 2 prompts, 3 key click.
constexpr int kAudioQueueSilence = 0;
constexpr int kAudioQueuePrompts = 2;
constexpr int kAudioQueueClick = 3;

void InitAudio();
// Appends a block (may be null) to queue 1..3, waiting while the queue is full; takes ownership.
void QueueAudio(AudioBlock* block, AudioFormat format, int queue);
// Frees every waiting block of the queue; it refuses blocks until one with kStreamStart arrives.
void FlushAudio(int queue);
// Entries waiting in the queue at this instant.
int AudioPending(int queue);
// Bytes handed to the sound device so far from one queue (0..3), or from all of them.
uint64_t AudioBytesWritten(int queue);
uint64_t AudioBytesWritten();
// Bytes the device holds before it plays them (0 when no output runs): once that many more have been
// handed to it, everything handed to it before has been heard.
int AudioDeviceBuffer();
// 1 while the output thread converts or writes a block it took from the queue (1..3), else 0.
int AudioPlaying(int queue);

// Still-working ticks: a short sound played in place of the silence, every `periodMs` of output (all
// queues alike, counted in what is handed to the device), the first one `periodMs` after the call. A tick
// only ever replaces silence: one whose instant falls inside a sound that is still playing more than
// kTickLateMs later is skipped, so the ticks keep their grid and nothing queued is cut or delayed. The tick
// is 44100 Hz stereo, whole frames, at most kMaxTickBytes; it is copied. False (nothing armed) for a bad
// tick or period, or when no output runs.
constexpr int kMaxTickBytes = 4096;
constexpr int kTickLateMs = 50;
bool StartSilenceTicks(const AudioBlock* tick, int periodMs);
// No tick starts once this returns (one already being written plays to its end, a few milliseconds). It
// takes no lock: the run's ending may call it whatever another thread holds.
void StopSilenceTicks();
