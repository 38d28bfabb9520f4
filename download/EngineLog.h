#pragma once
// The engine's own log: one process-wide logger named "Zevado". Every engine
// message goes through engineLogger(), which opens the log first when it is
// not open, so any message opens it; initializeLibRef opens it and
// closeLibRef closes it.
//
// The logger object itself lives for the whole process, so that a thread
// still holding the reference after closeEngineLog never touches a destroyed
// object; closing only takes its file target away until the next message.

#include "core/Logger.h"

namespace zevado {

constexpr const char* kEngineLoggerName = "Zevado";

// Opens the log once; a call while it is open does nothing.
void openEngineLog();
// The engine logger, the log opened first when it is closed. Any thread.
zevozo::Logger& engineLogger();
// Closes the log when open. A later message opens it again.
void closeEngineLog();
// Whether the log is open (for tests).
bool isEngineLogOpen();

}  // namespace zevado
