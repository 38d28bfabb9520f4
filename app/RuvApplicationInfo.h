#pragma once
// RuvApplicationInfo: what the installer knows of the desktop application it
// installs, from the applications XML or, in the offline modes, from the
// media's application information file.

#include <cstdint>
#include <string>

namespace zzapp {

// Results of reading an applications XML into the record.
enum ApplicationInfoParseResult {
  kApplicationInfoParsed = 0,
  kApplicationInfoUnreadable = 1,
  kApplicationInfoWrongNodeCount = 2,  // not two or three applications
};

struct RuvApplicationInfo {
  std::string bootstrapPackageVersion;      // dotted version of the "RADOD" package
  std::string bootstrapPackageManifestUrl;  // its manifest URL
  std::string applicationXml;               // the application node of the applications XML
  std::string applicationVersion;
  std::string applicationPlatform;
  uint64_t totalPackageSize = 0;            // sum of the packages' asset sizes in bytes
};

}  // namespace zzapp
