#pragma once
// What the stand-in product-install library does in one workflow call, read
// from "ZaruzREZ.scenario.json" (see README.md for where it is looked for).
// Without a file the workflow succeeds with the defaults below.
//
// Format: one JSON object; every member is optional, unknown members are
// refused so that a misspelt scenario never passes silently:
//   "steps"          int 1..1000   progress records per phase (download, install); default 4
//   "failAt"         int 0..2*steps  the progress record (1-based, download phase
//                                  first) that reports the error; 0: none
//   "errorCode"      int 1..100000 the REZStatus reported; default 1
//   "subErrorCode"   int           sub error code of the download-failed record
//   "errorDetail"    string        detail text of the download-failed record
//   "retryable"      bool          the error's retryable byte
//   "failCount"      int 0..100    attempts of the failing record that fail;
//                                  default 1, or 0 when credentials are required
//   "proxyUser", "proxyPassword"   credentials a retry must hand over (offsets
//                                  40/48 of the record) before the step passes;
//                                  either member makes both required
//   "result"         int           value returned when nothing failed; 0 installs
//                                  the desktop application, other values do not.
//                                  Absent: 6 when the same version is installed
//                                  already, else install and 0
//   "stepDelayMs"    int 0..1000   wait before each record (demos)

#include <string>

namespace zzrez {

struct RezScenario {
  int steps = 4;
  int failAt = 0;
  int errorCode = 1;
  int subErrorCode = 0;
  std::string errorDetail;
  bool retryable = false;
  int failCount = -1;  // -1: the default above
  bool requireCredentials = false;
  std::string proxyUser;
  std::string proxyPassword;
  bool hasResult = false;
  int result = 0;
  int stepDelayMs = 0;
  std::string source;  // the file it came from; "" for the built-in default

  // Attempts of the failing record that fail whatever the credentials.
  int effectiveFailCount() const;

  // Parses a scenario text. False with a one-line *error when the text is not
  // a JSON object, a member has the wrong type or range, or is unknown.
  static bool parse(const std::string& text, RezScenario* out, std::string* error);

  // Reads the file at path (a regular file of at most 64 KiB). kMissing when
  // nothing is there; kBad with *error when it cannot be read or parsed.
  enum LoadResult { kLoaded, kMissing, kBad };
  static LoadResult load(const std::string& path, RezScenario* out, std::string* error);
};

}  // namespace zzrez
