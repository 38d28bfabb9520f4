#pragma once
// The end of the window's display as an end of the run. When the X server
// goes (the session ends, the server stops or crashes), GDK's own handler of
// the lost connection ends the process at once with _exit, past the run's
// removal at exit and its signal handlers: the run's semaphore sets, channel
// FIFOs and private folder would stay. The handler installed here takes its
// place: it logs why the run ends, removes the run's leftovers
// (core/RunLeftovers.h) and ends the process with the status of a run that
// failed (kDisplayLostExitStatus). Nothing else of the process can go on
// without the display, so no teardown that waits for other threads is tried.

namespace zzui {

// A run whose window could not go on; the status of a run without a display.
constexpr int kDisplayLostExitStatus = 1;

// After the toolkit opened its display (main thread). Does nothing on a
// display that is not an X server's.
void EndTheRunWhenTheDisplayGoes();

}  // namespace zzui
