#pragma once
// The main screen's scale factor for the framework (core/ScreenScaleFactor.h).
//
// The display is only touched on the main thread, once a window-system
// connection is open (gtk_init): PublishMainScreenScaleFactor reads the
// primary monitor's scale factor there, keeps it, and installs the kept value
// as the framework's provider, which any thread may then read. Processes that
// never open a display (silent runs, the elevated child) never call it, and
// the framework answers 1.0.

namespace zzui {

// Main thread only. Reads and keeps the factor of the primary monitor (or the
// first monitor) of the default display and installs the provider. False,
// with 1.0 kept, when no display is open. Call again after a monitor change.
bool PublishMainScreenScaleFactor();

// The kept factor (1.0 before a successful publish). Any thread.
float getMainScreenScaleFactor();

}  // namespace zzui
