#pragma once
// File reads the tests share. Test programs are compiled as a few large
// translation units, so a helper defined once here keeps every test file
// from carrying (and colliding on) its own copy.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zztestbed {

// The whole file, bytes as they are; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether anything (a link included, not followed) is at the path.
inline bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The permission bits (set-id and sticky bits included) of what is at the
// path, a link itself rather than its target; 0 when nothing is there.
inline mode_t permissionsOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zztestbed
