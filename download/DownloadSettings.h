#pragma once
// The engine's working copy of one download's settings, built from the
// client's DLEInputStructure by applyInput and changed later only by
// applyPreference (while the download is not running). Not locked: it is
// written while no engine thread runs and only read while they do, except for
// preference.SkyrushDownload, which the communicator may switch off.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "download/DLEErrorInfo.h"
#include "download/DLEInputStructure.h"
#include "download/DLEPreference.h"

namespace zevado {

// Segment sizes a preference may give, and the engine's thread counts.
constexpr uint64_t kMinSegmentSize = 0x10000;
constexpr uint64_t kMaxSegmentSize = 0x400000;
constexpr uint64_t kDefaultThreadCount = 12;
constexpr uint64_t kMaxThreadCount = 15;
constexpr uint64_t kAdaptiveDefaultThreadCount = 40;
constexpr uint64_t kAdaptiveMaxThreadCount = 50;

constexpr const char* kDefaultUserAgent = "Zadarizizo";
constexpr const char* kDefaultReferer = "Zaruz.referer";
constexpr const char* kTemporaryFileSuffix = ".vpxdownload";

// The parts of a server URL as the engine reads them.
struct ServerUrlParts {
  std::string scheme;    // text before "://", empty without one
  std::string host;      // without the port
  std::string path;      // after the first "/" that follows the host, without it
  std::string portText;  // text after the host's last ":" ("" when none)
  std::string fileName;  // last segment of the path, query kept
};

class DownloadSettings {
 public:
  DownloadSettings();

  DLEPreference preference;  // threadCount 12 after construction
  std::string targetFolder;  // input folder + "/" (empty without one)
  std::string temporaryFileName;
  std::string fileName;
  std::string serverPath;
  std::string host;
  std::string path;
  std::string headCallPath;
  std::string headCallRelativePath;
  std::string userAgent = kDefaultUserAgent;
  std::string referer = kDefaultReferer;
  int64_t port = 80;
  int32_t isHttps = 0;
  bool keepResumeData = true;
  bool adaptiveThreadControl = true;
  bool isSingleStreamFileDownload = false;
  // The run's validator (the session's entity tag, sent as If-Range) is the
  // Last-Modified date rather than a strong ETag: ranged answers are checked
  // against their Last-Modified field. Set by the size request.
  bool validatorIsLastModified = false;
  bool startFresh = true;
  bool noRetryOnHttpErrors = false;
  uint64_t maxRetryAfterSeconds = 60;
  // Built from preference.extraHeaders in key order; empty when the map is.
  std::vector<std::pair<std::string, std::string>> requestHeaderList;

  // Takes over the client's input (the validation of DLEFileDownloader::init,
  // without the HTTP session). False when the URL is empty or no usable file
  // name can be found; then, when error is given, it receives -10
  // (ERROR_INVALID_CONFIGURATION), user-retryable, with the engine's message.
  bool applyInput(const DLEInputStructure& input, DLEErrorInfo* error);

  // Applies a preference: clamps the segment size, chooses the thread count,
  // copies the flags and numbers, copies credentials only when the source's
  // are not empty, merges (or with replaceHeaders replaces) the header map and
  // rebuilds requestHeaderList. A later preference with the adaptive algorithm
  // off and an out-of-range count keeps the count an earlier one gave (40
  // after an adaptive preference).
  void applyPreference(const DLEPreference& source);

  // preference.SkyrushDownload, read and switched off while downloader threads
  // run (the communicator leaves fast read behind an authenticating proxy on
  // https). Both are atomic on the flag; use them, not the field, while a
  // download runs.
  bool fastReadEnabled() const;
  void switchFastReadOff();

  // Splits a server URL. Hosts written in brackets (IPv6 literals) keep their
  // colons; a port is only read after the closing bracket.
  static ServerUrlParts parseServerUrl(const std::string& url);

  // True when a file name taken from a URL can name a file in the target folder.
  static bool isUsableFileName(const std::string& name);

 private:
  void applyServerUrl(const std::string& url);
  void applyHeadCallUrl(const std::string& url);
  void rebuildRequestHeaderList();
};

}  // namespace zevado
