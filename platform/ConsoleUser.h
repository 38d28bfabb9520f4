#pragma once
// The console (logged-in desktop) user, in this order:
//   1. ZADARIZIZO_CONSOLE_USER when set and non-empty: a user name or a numeric uid;
//      the value "-" means that nobody is logged in at the console;
//   2. the uid this process serves, when an elevated child has set it
//      (SetServedUid: the uid of the parent process it works for);
//   3. the active seat's user (sd-login);
//   4. SUDO_UID, then PKEXEC_UID;
//   5. the real uid of the process.
// Home folders come from the password database, mapped under the root prefix;
// never from $HOME and never by switching the effective uid.

#include <sys/types.h>

#include <string>

namespace zzplatform {

struct UserInfo {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;      // the real path of the home folder (under the root prefix)
  std::string homeInDb;  // pw_dir as the password database has it
  std::string shell;
};

// False when there is no console user (or it has no password entry).
bool GetConsoleUser(UserInfo* out);

// Password-database look-ups (thread safe); home mapped under the root prefix.
bool LookupUserByUid(uid_t uid, UserInfo* out);
bool LookupUserByName(const std::string& name, UserInfo* out);

// For the elevated child: the console user is the user of the parent it serves.
// Pass (uid_t)-1 to clear.
void SetServedUid(uid_t uid);

}  // namespace zzplatform
