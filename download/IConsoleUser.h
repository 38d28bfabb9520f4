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

}  // namespace zevado
