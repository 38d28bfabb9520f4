#include "platform/SystemVersion.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>

#include "platform/PlistReader.h"
#include "platform/RootPrefix.h"

namespace zzplatform {

int ReadSystemVersionText(std::string* text, SystemVersionSource* source) {
  if (!text) return EINVAL;
  const char* env = getenv("ZADARIZIZO_OS_VERSION");
  if (env && *env) {
    *text = env;
    if (source) *source = SystemVersionSource::kEnvironment;
    return 0;
  }
  PlistValue plist;
  if (ReadPlistFile(UnderRoot("/System/Library/CoreServices/SystemVersion.plist"), &plist) &&
      plist.kind == PlistValue::kDict) {
    std::string version = plist.getString("ProductVersion");
    if (!version.empty()) {
      *text = version;
      if (source) *source = SystemVersionSource::kVersionPlist;
      return 0;
    }
  }
  struct utsname u;
  if (uname(&u) != 0) return errno ? errno : EIO;
  if (u.release[0] == '\0') return ENOENT;
  *text = u.release;
  if (source) *source = SystemVersionSource::kKernelRelease;
  return 0;
}

}  // namespace zzplatform
