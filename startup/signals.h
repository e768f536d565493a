// Signal handling of the updater. The real handlers only pass the signal number on; the ending paths
// then run on a thread of their own, so they may queue prompts and wait for them without ever waiting
// on a lock or on work of the thread the signal interrupted.
#pragma once

// Installs the handlers of signals 1, 2, 3, 11 and 15 (before the fork: both processes carry them).
void InstallSignalHandlers();
// In the supervisor: its handlers forward every signal to the worker.
void ForwardSignalsTo(int workerPid);
// EndingRequested (common/run_ending.h) turns true once a signal has arrived whose handler is the
// hand-over, even before a signal thread has run it: the update must then not start writing flash.
// In the worker: starts the threads that run what each signal does (common/run_ending.h: the hand-over in
// the dialogue, a warning from the signal's step of the update on, the ending of a fault).
// From then on the stop signals (1, 2, 3, 15) are blocked in the calling thread and in every thread it
// starts; only the signal threads take them.
int StartSignalThread();
// Gives the calling thread the stop signals back (before the player application is executed: a program
// inherits the signal mask).
void UnblockStopSignals();
// Puts `handler` in place of what the rules make of signal `sig` (a test's own handler); nullptr gives the
// signal back to the rules. A replaced signal never hands the device over.
void SetSignalHandler(int sig, void (*handler)(int));
