// The player's keys: reader thread, key queue and the readiness wait.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/types.h"
#include "keypad/keys.h"
#include "prompts/catalogue.h"

// Opens the keypad once: after a close (the run is ending) it leaves the keyboard in its normal mode.
void InitKeypad(int fd);
// Stops the reader and gives the keyboard its normal mode back; callable from any thread, at any time.
void CloseKeypad();
// Forgets a closed keypad with its queued codes, so that the next InitKeypad opens again (for tests).
void ResetKeypad();
// Blocks until a key that the keypad does not act on itself arrives.
KeyCode GetKey();
int KeysPending();
// A volume key: whatever was being said stops and the volume moves one step; at the top or the bottom
// the listener hears that it goes no further.
void ChangeVolume(bool up);
// A question starts: once what was queued before it has been heard, the keys queued until then are
// dropped, so that only keys pressed once it is asked answer it (a key pressed while its prompts play
// still does). Called before the question's prompts are queued.
void DropQueuedKeys();
// How many questions have started so far (each DropQueuedKeys once it has dropped): the keys meant for a
// question are pressed once this has moved.
unsigned QuestionsStarted();

// How a wait for a key of at most a given time ended.
enum KeyWait {
    kKeyForCaller,  // a key the caller acts on
    kKeyActedOn,    // a key the keypad acted on itself (volume, refused key, their releases)
    kNoKeyInTime,
};
// Waits at most `us` (this build's time) for a key; a key that GetKey would act on itself is acted on here
// too. `code` receives the key in every case but kNoKeyInTime.
KeyWait WaitKeyFor(uint64_t us, KeyCode* code);

// A question is asked again after this long without a key once its prompts have been heard.
constexpr uint64_t kAskAgainAfterUs = 20000000;
// Every run ends: a question that has had no key for this long (this build's time) takes the key that
// every question takes for "no change", the cancel key; the readiness wait then ends as cancelled.
constexpr uint64_t kNoAnswerAfterUs = 600000000;
constexpr KeyCode kNoAnswerKey = KeyPressOf(KeyNamed("cancel"));
// Queues a question's prompts again (behind whatever is queued); `context` is the caller's.
using AskAgain = void (*)(const void* context);
// GetKey for a question of the dialogue: when no key came for kAskAgainAfterUs after every prompt queued
// has been heard, `askAgain` queues the question again and the wait starts over once that has been heard.
// Any key, one the keypad acts on itself included, starts the wait over. With the disc's "quiet" marker the
// question is never asked again. After kNoAnswerAfterUs without any key it returns kNoAnswerKey.
// `awaited`: the roles (keys.h) of the keys the question takes, told while it waits (plat::NoteKeyWait).
KeyCode GetKeyAskingAgain(unsigned awaited, AskAgain askAgain, const void* context);
// The same for a question made of prompts only, queued again in their order.
KeyCode GetKeyAskingAgain(unsigned awaited, std::initializer_list<Prompt> question);
// 1 when the device reports ready, 0 when the user cancelled.
int WaitForUpdateReady();
