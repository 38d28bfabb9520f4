// Test program that logs through the library's logger, as an application's
// process does, into the logs folder of the root in ZADARIZIZO_ROOT.
//   zz_client_log_writer <application id> <version>
// With ZZ_TEST_CLOCK_MS set, the library clock stands at that time.
// Lines: the session start (INFO), a signed token, a password, a DEBUG line
// "debug line", a TRACE line "trace line", an ERROR line "error line" (503).

#include <cstdlib>
#include <mutex>
#include <string>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/LogCall.h"

using namespace zaruz::ruvodi;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  internal::ManualClock clock;
  if (const char* ms = std::getenv("ZZ_TEST_CLOCK_MS")) {
    clock.SetWall(std::atoll(ms));
    internal::LibraryClock::Install(&clock);
  }
  {
    std::lock_guard<std::mutex> lock(internal::LogCallMutex());
    LoggerHandle logger = GetLogger("RuvodiAppLib", argv[1], argv[2]);
    if (!logger) return 3;
    logger.Info("-------- Initializing session logs --------");
  }
  internal::RuvodiLog("DOVConnector", internal::kLogInfo, "", "%s : token %s", "FetchAccessToken",
                      "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln");
  internal::RuvodiLog("StorageManager", internal::kLogInfo, "", "%s body password=%s", "SaveProxy",
                      "hunter2");
  internal::RuvodiLog("X", internal::kLogDebug, "", "debug line");
  internal::RuvodiLog("X", internal::kLogTrace, "", "trace line");
  internal::RuvodiLog("X", internal::kLogError, "503", "error line");
  internal::LibraryClock::Install(nullptr);
  return 0;
}
