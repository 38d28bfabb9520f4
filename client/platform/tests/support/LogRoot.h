#pragma once
// A private root for the logging tests: the test's own user at the console,
// the library clock at a fixed time and the time zone fixed, so that file
// names and stamps are known. The logs folder is <home>/Library/Logs/Ruvodi.

#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "client/platform/LibraryClock.h"
#include "platform/ConsoleUser.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/ScopedEnv.h"

namespace zztest {

class LogRoot {
 public:
  // 2026-12-13 11:05:48.123 in the zone "CET-1".
  static constexpr int64_t kStartMillis = 1797156348123;

  LogRoot() : console_("ZADARIZIZO_CONSOLE_USER", TempRoot::selfName().c_str()), tz_("TZ", "CET-1") {
    tzset();
    zaruz::ruvodi::internal::LibraryClock::Install(&clock);
    zzplatform::UserInfo self;
    zzplatform::LookupUserByUid(geteuid(), &self);
    logs = root.path() + self.homeInDb + "/Library/Logs/Ruvodi";
  }
  ~LogRoot() {
    zaruz::ruvodi::internal::LibraryClock::Install(nullptr);
  }
  LogRoot(const LogRoot&) = delete;
  LogRoot& operator=(const LogRoot&) = delete;

  // Writes a file into the logs folder (made as needed).
  std::string put(const std::string& name, const std::string& text) const {
    return root.write(logs.substr(root.path().size() + 1) + "/" + name, text);
  }

  TempRoot root;
  zaruz::ruvodi::internal::ManualClock clock{kStartMillis, 1000};
  std::string logs;

 private:
  zztestbed::ScopedEnv console_;
  zztestbed::ScopedEnv tz_;
};

}  // namespace zztest
