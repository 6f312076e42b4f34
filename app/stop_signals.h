#pragma once
// SIGINT, SIGTERM and SIGHUP ask the program to stop. Work in hand ends as the batch's Cancel
// ends it: the save in progress finishes (a save never stops half-way, and a failed one removes
// its temporary file), nothing further is started, and the program ends with the cancelled
// status. While the program only waits and writes nothing (for the single-instance lock, for
// the user's answer on the terminal), a stop ends it at once.
#include <atomic>
#include <cstdint>

namespace sk {

// Installs the handlers; called again, it changes only `cancel`. `cancel`, when set, becomes 1
// on a stop (the terminal batch's cancel byte); it must stay valid until RemoveStopSignals.
void InstallStopSignals(std::atomic<uint8_t>* cancel);
// Restores the default actions.
void RemoveStopSignals();

// The signal that asked the program to stop; 0 for none.
int StopSignal();
// A descriptor that becomes readable on a stop, for an event loop to watch; -1 when the
// handlers are not installed. Reading from it is left to the watcher (it never blocks).
int StopSignalFd();

// While on, a stop ends the program at once with exit status 1 and a line on standard error;
// turned on after a stop was asked for, it ends the program right away.
void SetStopEndsAtOnce(bool atOnce);

}  // namespace sk
