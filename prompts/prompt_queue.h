// The prompt player's own functions, for its tests.
#pragma once

constexpr int kPromptQueueSize = 64;
constexpr int kPromptNameSize = 10;  // at most 9 characters and the terminating zero

struct PromptEntry {
    char name[kPromptNameSize];
    char folder[kPromptNameSize];
};

// Takes the next queued name, as the prompt thread does (it marks the prompt active); false when the
// queue is empty.
bool TakePrompt(PromptEntry* entry);
// Names waiting in the prompt queue.
int PromptsQueued();
// True while the prompt thread runs.
bool MessagesRunning();
// Ends the prompt thread and waits for it (the updater never does; tests end with it).
void StopMessages();

void PlayPromptFile(const char* name, const char* folder);
void PlayPause(long milliseconds);
