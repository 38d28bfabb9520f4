#pragma once
// Mounting and unmounting disk images with hdiutil: on Linux the command of
// the project's stand-in (zzplatform::RunHdiutilCommand, platform/HdiutilCommand.h),
// called in this process on the calling thread with the arguments below; no
// program is started.
//
// The file-utilities group (FileUtils.h) offers these under its own name;
// messages go to the given logger (log(), empty error id, sub-tag "FileUtils")
// or, with no logger, through ZevozoLog with the component "FileUtils".

#include <functional>
#include <string>
#include <vector>

namespace zevozo {

class Logger;

// Runs one disk-image tool command: its arguments, what it prints on standard
// output and on standard error; returns its exit status.
using DiskImageToolCommand =
    std::function<int(const std::vector<std::string>& args, std::string* out, std::string* err)>;

class DiskImageUtils {
 public:
  // The command used by every call (process-wide); empty:
  // zzplatform::RunHdiutilCommand. Tests put a fake here.
  static void setToolCommand(DiskImageToolCommand command);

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

  // "detach <mountPoint> -quiet"; true when the command ends with status 0.
  static bool unmountDMG(const std::string& mountPoint, Logger* logger);
};

}  // namespace zevozo
