#pragma once
// Tells the version of a dynamic library without loading it, from the
// Info.plist its linker embedded ("CFBundleVersion"):
//   - a 64-bit Mach-O image: section __info_plist of segment __TEXT;
//   - a universal (fat) file: the same, in the first architecture's slice only;
//   - an ELF shared object (Linux): a section named "__info_plist".
// The file is mapped read-only and never executed. It is untrusted input: every
// structure read is checked to lie inside the file, in 64-bit arithmetic.
//
// The file-utilities group (FileUtils.h) offers these under its own name;
// messages go to the given logger (log(), empty error id, sub-tag "FileUtils")
// or, with no logger, through ZevozoLog with the component "FileUtils".

#include <string>

#include "core/VersionParts.h"

namespace zevozo {

class Logger;

class DynamicLibraryVersion {
 public:
  // True when the version was read; version is written only then (filled by
  // StringUtils::parseVersionParts from the CFBundleVersion text). A universal
  // file is passed on to GetUniversalDynamicLibraryVersion.
  static bool getDynamicLibraryVersion(const std::string& path, VersionParts& version,
                                       Logger* logger);

  // The same for a universal file: reads the first architecture's image.
  static bool GetUniversalDynamicLibraryVersion(const std::string& path, VersionParts& version,
                                                Logger* logger);
};

}  // namespace zevozo
