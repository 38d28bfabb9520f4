#include "app/RuvApplication.h"

#include "core/XMLParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

bool RuvApplication::parseApplicationInfoXMLFromPath(RuvApplicationInfo& info,
                                                     const std::string& path) {
  zevozo::XMLParser parser;
  if (!parser.initWithXMLPath(path)) {
    AppLog(40, "RuvApplication", "Unable to parse application info xml at path %s", path.c_str());
    return false;
  }
  std::string version;
  std::string platform;
  if (!parser.stringValueForXQuery("/application/version", version) ||
      !parser.stringValueForXQuery("/application/platform", platform)) {
    AppLog(40, "RuvApplication", "Version or platform missing in application info xml %s",
           path.c_str());
    return false;
  }
  info.applicationVersion = version;
  info.applicationPlatform = platform;
  return true;
}

}  // namespace zzapp
