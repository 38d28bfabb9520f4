/*
 * Takes path texts apart at their slashes to normalise, compare, split and vet them.
 * LexicallyNormal is the base for containment: IsSameOrInside runs both its arguments through it
 * before comparing. Apart from RealPathOf, which asks the system to resolve links, the functions
 * judge the text alone.
 */
#include "platform/PathText.h"

#include <limits.h>
#include <stdlib.h>

#include <vector>

namespace zzplatform {

std::string LexicallyNormal(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/../a" gives "/a" because nothing lies above the root, while "../../a" keeps both climbs
      // since a relative start is unknown.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::string p = LexicallyNormal(path);
  std::string f = LexicallyNormal(folder);
  if (p == f) return true;
  if (f == "/") return p[0] == '/';
  // The slash test keeps "/ab" from counting as inside "/a". The root is handled above because its
  // form already ends in the slash.
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

bool ClimbsUp(const std::string& path) {
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Whole components are compared, so "a/.." climbs but "..a" does not.
    if (path.compare(start, slash - start, "..") == 0) return true;
    start = slash + 1;
  }
  return false;
}

bool IsRelativeWithoutClimb(const std::string& relative) {
  return (relative.empty() || relative[0] != '/') && !ClimbsUp(relative);
}

std::string EscapedForDisplay(const std::string& name) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and be escaped as control
    // characters; as it is, UTF-8 text passes unchanged. Byte 0x1b becomes "\x1b".
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kDigits[u >> 4];
      out += kDigits[u & 15];
    } else if (c == '\\') {
      // Doubled so that a name holding the literal characters "\x0a" prints differently from one
      // holding a newline.
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RealPathOf(const std::string& path) {
  if (path.empty()) return "";
  // With a null buffer realpath allocates the result, which must be released with free.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string out = resolved;
  free(resolved);
  return out;
}

std::string ParentPathOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string LastPathComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zzplatform
