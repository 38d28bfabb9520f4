/*
 * Turns the caller's input structure into the settings a download runs with: URL parts, file
 * names, port, limits and request headers. applyInput drives the work: preferences first, then the
 * URLs, and the remaining fields only once the input has proved valid. The same object can take
 * input again, and some values then survive from the earlier round, such as credentials the new
 * input leaves empty. Segment size and the fast-read flag go through atomic_ref because worker
 * threads may read them meanwhile; the other fields are plain and have no lock here.
 */
#include "download/DownloadSettings.h"

#include <atomic>
#include <utility>

#include "core/LogRedaction.h"
#include "download/EngineLog.h"
#include "platform/PathText.h"
#include "platform/UrlText.h"

namespace zevado {

namespace {

// Leading decimal digits as a number, 0 when there are none; saturates
// instead of wrapping on absurdly long texts.
int64_t leadingNumber(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so value * 10 + digit cannot pass INT64_MAX. With value
    // 922337203685477580 a 7 still fits exactly, while an 8 saturates.
    if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return INT64_MAX;
    value = value * 10 + digit;
  }
  return static_cast<int64_t>(value);
}

}  // namespace

// applyPreference keeps the current count when a non-adaptive request is out of range, so a valid
// one must be there from the start.
DownloadSettings::DownloadSettings() { preference.threadCount = kDefaultThreadCount; }

ServerUrlParts DownloadSettings::parseServerUrl(const std::string& url) {
  ServerUrlParts parts;
  zzplatform::UrlTextParts text = zzplatform::SplitUrlText(url);
  parts.scheme = std::move(text.scheme);
  parts.host = std::move(text.authority);
  parts.path = std::move(text.path);
  auto closing = parts.host.find(']');
  // A bracketed IPv6 literal has colons of its own, so a port counts only directly after the ']'.
  // "[::1]:8080" gives host "[::1]" and port text "8080"; the brackets stay in the host.
  if (!parts.host.empty() && parts.host[0] == '[' && closing != std::string::npos) {
    if (closing + 1 < parts.host.size() && parts.host[closing + 1] == ':')
      parts.portText = parts.host.substr(closing + 2);
    parts.host.resize(closing + 1);
  } else {
    auto colon = parts.host.rfind(':');
    if (colon != std::string::npos) {
      parts.portText = parts.host.substr(colon + 1);
      parts.host.resize(colon);
    }
  }
  auto last = parts.path.rfind('/');
  // "/a/b.zip" gives "b.zip"; a path ending in a slash gives an empty name.
  parts.fileName = last == std::string::npos ? parts.path : parts.path.substr(last + 1);
  return parts;
}

bool DownloadSettings::isUsableFileName(const std::string& name) {
  // A std::string can hold a NUL, at which C-style file calls would cut the name short.
  return zzplatform::IsBareFileName(name) && name.find('\0') == std::string::npos;
}

void DownloadSettings::applyServerUrl(const std::string& url) {
  ServerUrlParts parts = parseServerUrl(url);
  host = parts.host;
  path = parts.path;
  if (isUsableFileName(parts.fileName)) {
    fileName = parts.fileName;
    temporaryFileName = fileName + kTemporaryFileSuffix;
  } else {
    // Both names are cleared so that none from an earlier URL remains; applyInput relies on an
    // empty fileName to notice that the URL brought none.
    fileName.clear();
    temporaryFileName.clear();
  }
  if (parts.scheme == "https") {
    isHttps = 1;
    port = 443;
  } else {
    isHttps = 0;
    port = 80;
  }
  // An explicit port overrides the scheme's default. "host:" with nothing after the colon has an
  // empty port text and keeps 443 or 80.
  if (!parts.portText.empty()) port = leadingNumber(parts.portText);
}

void DownloadSettings::applyHeadCallUrl(const std::string& url) {
  if (url.empty()) {
    engineLogger().info("INFO: serverfullpathForHeadCall is empty in input structure of DLE");
    headCallRelativePath.clear();
    return;
  }
  engineLogger().info("INFO: serverfullpathForHeadCall is set in input structure of DLE");
  headCallRelativePath = zzplatform::SplitUrlText(url).path;
}

// Returns false when the server URL is empty or no file name can be found; error may be null. By
// then the preferences, and for a non-empty URL its parts, have already been taken over, while the
// fields set below the check keep their earlier values.
bool DownloadSettings::applyInput(const DLEInputStructure& input, DLEErrorInfo* error) {
  applyPreference(input.preference);

  bool valid = true;
  if (input.serverfullpath.empty()) {
    engineLogger().error("DownloadSettings",
                         "ERROR: serverfullpath is empty in input structure of DLE");
    valid = false;
  } else {
    applyServerUrl(input.serverfullpath);
    applyHeadCallUrl(input.serverfullpathForHeadCall);
    // A URL without a usable name is still accepted when the caller supplies a target name.
    if (input.targetFileName.empty() && fileName.empty()) {
      engineLogger().trace(
          "target file name is not specified and no file name is detected in the url passed to "
          "Zevado - %s",
          zevozo::redactUrlForLog(input.serverfullpath).c_str());
      valid = false;
    }
  }
  if (!valid) {
    if (error) {
      error->errorType = ERROR_INVALID_CONFIGURATION;
      error->extendedErrorCode = 0;
      error->message = "Input parameter structure contains invalid values as preference";
      error->userRetryable = true;
    }
    engineLogger().warn("DownloadSettings", "failed to init the pref of Zevado");
    return false;
  }

  serverPath = input.serverfullpath;
  headCallPath = input.serverfullpathForHeadCall;
  // The slash lets a file name be appended directly. An empty folder stays empty, since a lone "/"
  // would mean the root directory.
  targetFolder = input.targetFolder.empty() ? std::string() : input.targetFolder + "/";
  // Must follow applyServerUrl, whose names taken from the URL are replaced here.
  if (!input.targetFileName.empty()) {
    temporaryFileName = input.targetFileName + kTemporaryFileSuffix;
    fileName = input.targetFileName;
  }
  keepResumeData = input.keepResumeData;
  adaptiveThreadControl = input.adaptiveThreadControl;
  userAgent = input.userAgent.empty() ? kDefaultUserAgent : input.userAgent;
  referer = input.referer.empty() ? kDefaultReferer : input.referer;
  return true;
}

void DownloadSettings::applyPreference(const DLEPreference& source) {
  DLEPreference& target = preference;
  // Sizes outside the limits are clamped, not rejected; 0 becomes kMinSegmentSize.
  if (source.segmentSize < kMinSegmentSize) {
    engineLogger().trace(
        "preference segment size (%llu) is less than the minimum value and hence setting the "
        "minimum value (%llu) now",
        static_cast<unsigned long long>(source.segmentSize),
        static_cast<unsigned long long>(kMinSegmentSize));
    std::atomic_ref<uint64_t>(target.segmentSize).store(kMinSegmentSize);
  } else if (source.segmentSize > kMaxSegmentSize) {
    engineLogger().trace(
        "preference segment size (%llu) is more than the maximum value and hence setting the "
        "maximum value (%llu) now",
        static_cast<unsigned long long>(source.segmentSize),
        static_cast<unsigned long long>(kMaxSegmentSize));
    std::atomic_ref<uint64_t>(target.segmentSize).store(kMaxSegmentSize);
  } else {
    // Workers of a paused run may still read it (the write-room bound).
    std::atomic_ref<uint64_t>(target.segmentSize).store(source.segmentSize);
  }

  target.useAdaptiveAlgorithm = source.useAdaptiveAlgorithm;
  // Workers of a paused run may still read it (fastReadEnabled).
  std::atomic_ref<bool>(target.SkyrushDownload).store(source.SkyrushDownload);
  target.tailSegmentsFirst = source.tailSegmentsFirst;
  target.keepUrlEncoding = source.keepUrlEncoding;
  target.readBlockSize = source.readBlockSize;
  target.startAddress = source.startAddress;
  target.bytesToDownload = source.bytesToDownload;
  target.singleStream = source.singleStream;
  target.requestCompression = source.requestCompression;
  target.noRetryOnHttpErrors = source.noRetryOnHttpErrors;
  target.maxRetryAfterSeconds = source.maxRetryAfterSeconds;

  if (source.useAdaptiveAlgorithm) {
    engineLogger().info("Using New Adaptive Algorithm");
    // Here an out-of-range count becomes the adaptive default; without the adaptive algorithm it
    // leaves the current count alone.
    target.threadCount = (source.threadCount >= 1 && source.threadCount <= kAdaptiveMaxThreadCount)
                             ? source.threadCount
                             : kAdaptiveDefaultThreadCount;
  } else if (source.threadCount >= 1 && source.threadCount <= kMaxThreadCount) {
    target.threadCount = source.threadCount;
  }

  // An empty credential keeps the earlier one: clients send partial records.
  if (!source.proxyUserName.empty()) target.proxyUserName = source.proxyUserName;
  if (!source.proxyPassword.empty()) target.proxyPassword = source.proxyPassword;
  if (!source.serverUserName.empty()) target.serverUserName = source.serverUserName;
  if (!source.serverPassword.empty()) target.serverPassword = source.serverPassword;

  // Merging overwrites headers of the same name and keeps the others, so dropping a header takes
  // replaceHeaders.
  if (source.replaceHeaders) {
    target.extraHeaders = source.extraHeaders;
  } else {
    for (const auto& [name, value] : source.extraHeaders) target.extraHeaders[name] = value;
  }
  rebuildRequestHeaderList();
}

// Copies the header map into the list form. It has to run after each change to extraHeaders, and
// clearing first keeps repeated calls from adding duplicates.
void DownloadSettings::rebuildRequestHeaderList() {
  requestHeaderList.clear();
  for (const auto& [name, value] : preference.extraHeaders)
    requestHeaderList.emplace_back(name, value);
}

bool DownloadSettings::fastReadEnabled() const {
  // atomic_ref<bool> needs a non-const object, hence the cast; the flag is only loaded.
  return std::atomic_ref<bool>(const_cast<bool&>(preference.SkyrushDownload)).load();
}

void DownloadSettings::switchFastReadOff() {
  // Lasts until applyPreference stores the flag again.
  std::atomic_ref<bool>(preference.SkyrushDownload).store(false);
}

}  // namespace zevado
