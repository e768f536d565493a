// The prompt queue and the prompt player.
#pragma once

#include "prompts/catalogue.h"

// keep: nonzero queues behind what is playing; 0 clears the queue and stops the current prompt first.
constexpr int kPromptKeep = 1;
constexpr int kPromptClear = 0;

void InitMessages();
// Queues a prompt by name; folder null means the default folder (the descriptor's language at this
// moment). Returns 0, or -1 when the queue is full. Callable from any thread.
int PlayMessage(const char* name, const char* folder, int keep);
// The same for a prompt of the catalogue, which is how the dialogue names what it says.
inline int PlayMessage(Prompt prompt, const char* folder, int keep) {
    return PlayMessage(PromptName(prompt), folder, keep);
}
// 1 while names wait in the prompt queue (and a prompt thread runs to take them), a prompt is being
// decoded, or blocks of audio queue 2 wait or are being written; else 0.
int PromptsPending();
// Queues the key click on audio queue 3.
void KeyClick();
// The still-working tick: from 2 s after the call, every 2 s of sound, a soft tick in the silence (never
// inside a prompt), until StopStillWorkingTicks. Quieter, shorter and higher than the key click.
void StartStillWorkingTicks();
// No tick starts after it returns. Takes no lock and allocates nothing (the run's ending calls it).
void StopStillWorkingTicks();
// Speaks a number; returns 0, or -1 when the queue filled up before the whole number was queued.
int SpeakNumber(int n, const char* folder, int keep);
// Queues a pause of n milliseconds; -1 without queueing when n is above 99999.
int PlayNumberedPrompt(int n, int keep);
