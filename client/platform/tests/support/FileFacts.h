#pragma once
// What the file tests look at: a path's permission bits and a file's lines.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/platform/OSUtils.h"
#include "testbed/TestFiles.h"

namespace zztest {

// The permission bits of the path itself (a link is not followed); 0 when
// nothing is there.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The whole lines of a file without their line feeds (zztestbed::wholeLines:
// a last line still being written does not count); none when it cannot be read.
inline std::vector<std::string> LinesOf(const std::string& path) {
  std::string text;
  zaruz::ruvodi::internal::OSUtils::ReadFile(path, text);
  return zztestbed::wholeLines(text);
}

// Whether a line of the file holds the text.
inline bool FileHasLineWith(const std::string& path, const std::string& text) {
  for (const auto& line : LinesOf(path))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace zztest
