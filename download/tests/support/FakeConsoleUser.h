#pragma once
// A console user as a test sets it (nobody by default).

#include <sys/types.h>

#include "download/IConsoleUser.h"

namespace zevado::testing {

class FakeConsoleUser : public IConsoleUser {
 public:
  bool consoleUserId(uid_t& uid) override {
    if (!loggedIn) return false;
    uid = userId;
    return true;
  }
  bool loggedIn = false;
  uid_t userId = 0;
};

}  // namespace zevado::testing
