// The one ending of a run. A run ends once, by a restart or by a hand-over to the player application, and
// from the moment that ending begins it owns the device: the thread running it is the only one that may
// still queue a prompt, and every blocking point of the other threads (key waits, prompt requests, sleeps,
// the copy loop, the readiness wait) asks `ParkIfEnding` and stops there. A parked thread holds no lock.
//
// The ending itself takes no lock a parked or faulted thread may hold: it writes its console lines with
// `EndingConsole` (one write(2), no stdio) and waits on progress counters, never on a thread's work.
#pragma once

// Set inside a signal handler (it only stores a flag) when a signal arrives that starts the hand-over:
// from then on the other threads stop at their blocking points as if the ending had begun, so the
// interrupted work neither speaks nor starts to write before the ending runs.
void RequestEnding();
bool EndingRequested();
// Claims the ending for the calling thread; false when another ending has begun (or this thread runs it).
bool BeginEnding();
// True once an ending has begun (on any thread).
bool EndingBegun();
// True on the thread that runs the ending.
bool RunsEnding();
// On any thread but the ending's own, while an ending is requested or runs: waits until it gives the run back
// (a hand-over whose program could not be started), which usually never happens. Returns at once otherwise.
void ParkIfEnding();
// Gives the run back after an ending that could not leave: parked threads go on.
void ReleaseEnding();

// What the run is doing, for what a signal or a fault may still change. In the dialogue a signal hands the
// device over; from the first flash write on the writing is never cut (a signal warns, a fault of another
// thread lets it complete, a fault of the writer stops it and restarts); once the work is done (the writing
// over, a failure told, or an ending begun) nothing a signal does changes what is said, and a fault of the
// thread that was finishing the run leaves the restart to another one.
enum class RunPhase : int { kDialogue = 0, kWriting = 1, kDone = 2 };
// Moves the run on (never back); the calling thread becomes the one whose fault stops the work.
void EnterPhase(RunPhase phase);
RunPhase CurrentPhase();
// Async-signal-safe: whether the calling thread is the one that last moved the phase on.
bool OwnsPhase();

// From which step of the update on the stop signals (HUP, INT, QUIT, TERM) only warn that the update is in
// progress instead of handing the device over: a hand-over must never cut a partition. `kCommitted` once the
// update has announced that it starts, `kWriting` from the first flash write on; the table beside the
// signal handling says which signal warns from which step. Moves on, never back.
enum class WarnStep : int { kNone = 0, kCommitted = 1, kWriting = 2 };
void EnterWarnStep(WarnStep step);
// Async-signal-safe.
WarnStep CurrentWarnStep();

// Counted by the signal handling: signals taken so far, and those whose handler has run to its end.
void NoteSignalTaken();
void NoteSignalHandled();
unsigned SignalsTaken();
unsigned SignalsHandled();
// Whether a signal sent to the process still waits for a thread to take it: the calling thread blocks
// the stop signals, which only the signal threads take, and a loaded system may not have run them yet.
bool SignalWaiting();
// Waits until no signal waits to be taken and the handlers of the signals taken so far have run (a warning
// asked for while the update wrote is queued before the update says more); a handler that does not return
// (the ending of a fault) or a signal nobody takes is waited for a second at most.
void WaitForSignalHandlers();

// Recorded by the fault handler: a thread has been stopped where it stood, with whatever it held.
void NoteFault();
bool FaultTaken();

// One console line (the text as given, a newline added) by a single write to standard output.
void EndingConsole(const char* text);
