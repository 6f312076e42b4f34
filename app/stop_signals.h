#pragma once
// SIGINT, SIGTERM and SIGHUP ask the program to stop. Work in hand ends as the batch's Cancel
// ends it: the save in progress finishes (a save never stops half-way, and a failed one removes
// its temporary file), nothing further is started, and the program ends with the cancelled
// status. While the program only waits and writes nothing (for the single-instance lock, for
// the user's answer on the terminal), a stop ends it at once. A run that has not ended a few
// seconds after a stop (a call that never comes back holds it) is ended by the watchdog: see
// StartStopWatchdog. A stop signal ignored when the program was started (nohup ignores SIGHUP,
// a shell's background job SIGINT) stays ignored; SIGTERM still stops such a run.
#include <atomic>
#include <cstdint>

namespace sk {

// Installs the handlers of the stop signals not ignored at start; called again, it changes only
// `cancel`. `cancel`, when set, becomes 1 on a stop (the terminal batch's cancel byte); it must
// stay valid until StopEndsTheEnd.
void InstallStopSignals(std::atomic<uint8_t>* cancel);

// The signal that asked the program to stop; 0 for none.
int StopSignal();
// A descriptor that becomes readable on a stop, for an event loop to watch; -1 when the
// handlers are not installed. Reading from it is left to the watcher (it never blocks).
int StopSignalFd();

// Starts, once, the thread that ends a run that a stop did not end: 5 s after the stop (longer
// while a save's temporary file still grows, up to a minute), it waits for a rename of a file
// in progress to finish (up to 30 s), lets none begin, removes the temporary files of the
// writes not finished, says "cancelled" on standard error and ends the program with exit
// status 1. A run that ends itself in time ends as it would without it. A library loaded
// before the program may define `extern "C" void sk_stop_grace_for_tests()`: it is then called
// in place of the grace period, which ends when it returns (tests choose the moment so).
void StartStopWatchdog();

// While on, a stop ends the program at once with exit status 1 and a line on standard error;
// turned on after a stop was asked for, it ends the program right away.
void SetStopEndsAtOnce(bool atOnce);

// For the program's last instants, once its run has ended and written all it writes: from now
// on a stop ends the program at once with exit status 1 and "cancelled" (nothing is left to
// finish, and the handlers stay, so that no stop ends it with the signal's status or goes
// unsaid). True when a stop was asked for before: the program says "cancelled" and ends with 1
// unless its run has said so. The cancel byte given to InstallStopSignals is no longer set.
bool StopEndsTheEnd();

}  // namespace sk
