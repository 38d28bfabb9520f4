#pragma once
// File reads the tests share. Test programs are compiled as a few large
// translation units, so a helper defined once here keeps every test file
// from carrying (and colliding on) its own copy.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zztestbed {

// The whole file, bytes as they are; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of a record, without their line feeds. Only lines that end with
// one count: a record read while a program writes it may end in a line not
// yet finished, which is left for a later read.
inline std::vector<std::string> wholeLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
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
