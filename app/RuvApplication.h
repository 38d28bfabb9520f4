#pragma once
// RuvApplication: reading a local application information file
// (ApplicationInfo.xml of an offline layout).

#include <string>

#include "app/RuvApplicationInfo.h"

namespace zzapp {

class RuvApplication {
 public:
  RuvApplication() = delete;

  // Reads "/application/version" and "/application/platform" into
  // applicationVersion and applicationPlatform. False, record untouched, when
  // the file cannot be parsed or either value is missing. Log component
  // "RuvApplication".
  static bool parseApplicationInfoXMLFromPath(RuvApplicationInfo& info, const std::string& path);
};

}  // namespace zzapp
