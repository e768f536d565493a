// How a run ends: restart, hand-over to the player application, and the heartbeat.
#pragma once

// The player application and the words it is always given.
#define PLAYER_APPLICATION "/lpn/lpn1"
extern char* const HandOverArgs[];

// Exit status by which the worker asks its supervisor for the hand-over.
constexpr int kHandOverStatus = 10;

int StartHeartbeat();
[[noreturn]] void RebootDevice();
void ExitToPlayer(int sig);
void TermWarning(int sig);
// The restart at once, with nothing more said (the hand-over could not start the player application).
[[noreturn]] void RestartNow();
// A fault once the dialogue is over (the signal thread runs it): `workStopped` when it stopped the writer
// or the thread finishing the run, `whileWriting` when it came while flash was written.
void FaultAfterDialogue(bool workStopped, bool whileWriting);
