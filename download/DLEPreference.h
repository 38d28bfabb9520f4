#pragma once
// Download preferences a client passes with its input and to setPreference.
// DownloadSettings::applyPreference states how each field is taken over.

#include <cstdint>
#include <map>
#include <string>

namespace zevado {

struct DLEPreference {
  bool useAdaptiveAlgorithm = false;  // thread counts 1..50 (default 40), 3 adaptive steps a second
  bool SkyrushDownload = false;       // fast read: no pacing between reads
  bool tailSegmentsFirst = false;     // the file's tail first; the file keeps its temporary name
  uint64_t readBlockSize = 0x20000;
  std::string proxyUserName;  // "domain\user" for NTLM proxies
  std::string proxyPassword;
  std::string serverUserName;       // kept, never sent
  std::string serverPassword;       // kept, never sent
  uint64_t segmentSize = 0x200000;  // taken into 0x10000..0x400000
  uint64_t threadCount = 0;         // 0 or out of range: see applyPreference
  uint64_t startAddress = 0;        // first byte of a partial download
  uint64_t bytesToDownload = 0;     // 0 = to the end of the file
  bool singleStream = false;
  bool requestCompression = true;                   // with singleStream: ask for gzip
  std::map<std::string, std::string> extraHeaders;  // sent in key order
  bool noRetryOnHttpErrors = false;                 // 408, 429, 503, 504 are fatal
  uint64_t maxRetryAfterSeconds = 60;               // a longer Retry-After is fatal
  bool replaceHeaders = false;                      // setPreference replaces the header map
  bool keepUrlEncoding = false;                     // send the URL path as given
};

}  // namespace zevado
