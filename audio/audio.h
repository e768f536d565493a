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
