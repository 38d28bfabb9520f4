#pragma once
// The engine's own log: one process-wide logger named "Zevado" whose only
// target is the file "ZAV.log" in
//   <console user's home>/Library/Logs/Zadarizizo/RUV/ZaruzDownload
// at level kLogInfo (a trace or debug marker file of the log target lowers it).
//
// The home folder comes from the password database (mapped under
// ZADARIZIZO_ROOT) for the console user, or for the process's own user when
// nobody is at the console; the process never switches users for it. The
// folders are made through the owned-path walk: no link is followed and a
// folder that belongs to anyone but that user or root is refused. With a
// console user, the "Zadarizizo", "RUV" and "ZaruzDownload" folders are handed
// to that user with mode 0755; without one they are left as made.
//
// Every engine message goes through engineLogger(), which opens the log first
// when it is not open, so any message opens it; initializeLibRef opens it and
// closeLibRef closes it. Failures to make the folders or open the file are not
// reported: the lines are then dropped.
//
// The logger object lives for the whole process, so a thread still holding the
// reference after closeEngineLog never touches a destroyed object; closing
// takes the file target away until the next message.

#include <string>

#include "core/Logger.h"

namespace zevado {

constexpr const char* kEngineLoggerName = "Zevado";
constexpr const char* kEngineLogFileName = "ZAV.log";
constexpr int kEngineLogLevel = zevozo::kLogInfo;

// Opens the log once; a call while it is open does nothing.
void openEngineLog();
// The engine logger, the log opened first when it is closed. Any thread.
zevozo::Logger& engineLogger();
// Closes the log when open. A later message opens it again.
void closeEngineLog();
// Whether the log is open (for tests).
bool isEngineLogOpen();
// The folder of ZAV.log for a home folder.
std::string engineLogFolder(const std::string& home);

}  // namespace zevado
