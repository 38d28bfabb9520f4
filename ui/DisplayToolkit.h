#pragma once
// The display toolkit (GTK) of the windowed run. Only the windowed mediator's
// factory starts it: silent runs, the elevated child and the unmount helper
// never touch the display.
//
// StartDisplayToolkit (main thread, once; later calls answer the first
// result): keeps the process locale as it is, so that numbers written for the
// pages keep their dot (gtk_disable_setlocale); opens the display
// (gtk_init_check); publishes the main screen's scale factor; and makes the
// runner through which other threads hand work to the main thread. False when
// no display can be opened.

#include <memory>

#include "core/MainThreadTaskRunner.h"

namespace zzui {

bool StartDisplayToolkit(int* argc, char*** argv);
bool IsDisplayToolkitStarted();
// The main thread's runner; null before a successful start.
std::shared_ptr<zevozo::MainThreadTaskRunner> DisplayTaskRunner();
// Runs the task on the main thread and waits for it; runs it at once on the
// main thread itself. False, task not run, without a started toolkit.
bool RunOnDisplayThreadAndWait(const std::function<void()>& task);
// Once the main loop has ended: drops the waiting tasks (their waiters are
// released) and refuses later ones.
void StopDisplayTaskRunner();

}  // namespace zzui
