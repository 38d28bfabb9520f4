#pragma once
// Tells the version of a dynamic library without loading it, from the
// Info.plist its linker embedded ("CFBundleVersion"):
//   - a 64-bit Mach-O image: section __info_plist of segment __TEXT;
//   - a universal (fat) file: the same, in the first architecture's slice only;
//   - an ELF shared object (Linux): a section named "__info_plist".
// The file is mapped read-only and never executed. It is untrusted input: every
// structure read is checked to lie inside the file, in 64-bit arithmetic.
//
// These are members of the file-utilities group; messages go to the given
// logger (log(), empty error id, sub-tag "FileUtils") or, with no logger,
// through ZevozoLog with the component "FileUtils".

#include <cstdint>
#include <string>

namespace zevozo {

class Logger;

// The first five dotted parts of a version text. The string utilities' shared
// VersionParts has the same fields; this one stands in for it here.
struct LibraryVersionParts {
  int64_t part1 = 0;
  int64_t part2 = 0;
  int64_t part3 = 0;
  int64_t part4 = 0;
  int64_t part5 = 0;
};

class DynamicLibraryVersion {
 public:
  // True when the version was read; version is written only then. A universal
  // file is passed on to GetUniversalDynamicLibraryVersion.
  static bool getDynamicLibraryVersion(const std::string& path, LibraryVersionParts& version,
                                       Logger* logger);

  // The same for a universal file: reads the first architecture's image.
  static bool GetUniversalDynamicLibraryVersion(const std::string& path,
                                                LibraryVersionParts& version, Logger* logger);

  // Splits text at "." and reads up to five parts as decimal numbers (as atoi
  // does: a part without digits reads 0); parts the text lacks keep their value.
  static void parseVersionParts(const std::string& text, LibraryVersionParts& version);
};

}  // namespace zevozo
