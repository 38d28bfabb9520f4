#pragma once
// Mounting and unmounting disk images with hdiutil (on Linux the project's
// stand-in, platform/HdiutilCommand.h; its path is the ZADARIZIZO_TOOL_HDIUTIL
// setting, by default the stand-in built with this tree). The tool is run with
// an argument vector, never through a shell, and waited for on the calling
// thread.
//
// The file-utilities group (FileUtils.h) offers these under its own name;
// messages go to the given logger (log(), empty error id, sub-tag "FileUtils")
// or, with no logger, through ZevozoLog with the component "FileUtils".

#include <string>

namespace zevozo {

class Logger;

class DiskImageUtils {
 public:
  // Attaches the image read-only at mountPoint ("attach <image> -noverify
  // -noautoopen -nobrowse -noautofsck -readonly -quiet -mountpoint <M>"): then
  // mountedPath = mountPoint and mountedByThisCall = true. When that fails, the
  // image may be attached already: "info -plist" is asked for the first image
  // whose "image-path" is this image (both standardised) and its first
  // "system-entities" "mount-point" becomes mountedPath, with mountedByThisCall
  // false. mountedPath is cleared when the attach fails. True when mountedPath
  // is known. The int argument has no effect.
  static bool mountDMG(const std::string& imagePath, const std::string& mountPoint,
                       std::string& mountedPath, int unused, bool& mountedByThisCall,
                       Logger* logger);

  // "detach <mountPoint> -quiet"; true when the tool exits with status 0.
  static bool unmountDMG(const std::string& mountPoint, Logger* logger);
};

}  // namespace zevozo
