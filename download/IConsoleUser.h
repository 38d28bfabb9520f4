#pragma once
// Who is logged in at the console. The engine places its log under that
// user's home folder (looked up in the password database, never by switching
// the process's effective user) and hands the log folders to that user.

#include <sys/types.h>

namespace zevado {

class IConsoleUser {
 public:
  virtual ~IConsoleUser() = default;
  // True with the console user's uid; false when nobody is logged in. Any thread.
  virtual bool consoleUserId(uid_t& uid) = 0;
};

// The platform's console user (ZADARIZIZO_CONSOLE_USER, the served parent's
// user, the active seat, SUDO_UID/PKEXEC_UID, else the real user).
IConsoleUser& systemConsoleUser();

}  // namespace zevado
