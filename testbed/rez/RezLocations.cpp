/*
 * Works out, by string handling alone, where the library finds and puts things; nothing here
 * creates a file or checks that a candidate exists. The folder builders take their base as an
 * argument, so a caller first gets the root from privateRoot and passes it down.
 * scenarioCandidates draws on the environment, the data XML, the loaded library's path and the
 * running executable, and returns the files to try in order. A lookup that finds nothing gives "",
 * and such a source adds no candidate.
 */
#include "testbed/rez/RezLocations.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zzrez {

const char* const RezLocations::kScenarioFileName = "ZaruzREZ.scenario.json";
const char* const RezLocations::kLibraryFileName = "ZaruzREZ.dylib";

namespace {

// Gives "/" for "/a" but "" for a bare name such as "a", so the top folder and no folder stay
// distinct.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Appends the UTF-8 form of a character reference.
bool appendCodePoint(unsigned long cp, std::string* out) {
  // Refuses zero, values past the Unicode range and surrogates; the caller then keeps the
  // reference as written. 0xE9, for example, takes the two-byte branch and becomes C3 A9.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

// Works in one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". For an
// unknown reference only the "&" is copied before the scan goes on, so a real reference right
// behind it is still found.
std::string decodeEntities(const std::string& in) {
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (size_t i = 0; i < in.size();) {
    size_t semi = in[i] == '&' ? in.find(';', i) : std::string::npos;
    // The longest form needed, "&#x10FFFF;", has its semicolon nine places after the "&". The
    // limit keeps a stray "&" from pairing with a distant semicolon.
    if (semi == std::string::npos || semi - i > 10) {
      out += in[i++];
      continue;
    }
    const std::string name = in.substr(i + 1, semi - i - 1);
    bool done = false;
    for (const auto& n : kNamed) {
      if (name == n.name) {
        out += n.c;
        done = true;
      }
    }
    if (!done && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string digits = name.substr(hex ? 2 : 1);
      char* end = nullptr;
      unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // end stays null when there are no digits and stops early at a bad one, so "&#x;" and
      // "&#12a;" are both left as text.
      done = end && *end == '\0' && appendCodePoint(cp, &out);
    }
    if (done) {
      i = semi + 1;
    } else {
      out += in[i++];
    }
  }
  return out;
}

}  // namespace

std::string RezLocations::privateRoot() {
  const char* env = std::getenv("ZADARIZIZO_ROOT");
  std::string root = env ? env : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string RezLocations::utilitiesFolder(const std::string& root) {
  return root + "/Applications/Utilities/Duzid Ozozeveded";
}

std::string RezLocations::coreFolder(const std::string& root) {
  return root + "/Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Core";
}

std::string RezLocations::desktopAppBundle(const std::string& utilities) {
  std::string base = utilities;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/RUV/Zadarizizo.app";
}

std::string RezLocations::ownPath() {
  Dl_info info{};
  // dladdr names the loaded object that contains this function's address. That name may be
  // relative, so scenarioCandidates tests for a leading slash.
  if (::dladdr(reinterpret_cast<void*>(&RezLocations::ownPath), &info) == 0 || !info.dli_fname)
    return "";
  return info.dli_fname;
}

std::string RezLocations::resourcesOfExecutable(const std::string& executablePath) {
  if (executablePath.empty() || executablePath[0] != '/') return "";
  std::string folder = parentOf(executablePath);
  const std::string tail = "/Contents/MacOS";
  if (endsWith(folder, tail)) {
    std::string bundle = folder.substr(0, folder.size() - tail.size());
    // For "/opt/L/X.app/Contents/MacOS/P" the bundle is "/opt/L/X.app" and the result
    // "/opt/L/resources". A folder named just ".app" does not count as a bundle; the size test
    // keeps the index valid.
    if (endsWith(bundle, ".app") && bundle.size() > 4 && bundle[bundle.size() - 5] != '/')
      folder = parentOf(bundle);
  }
  if (folder.empty()) return "";
  return (folder == "/" ? "" : folder) + "/resources";
}

std::string RezLocations::sourcePathOfDataXml(const std::string& dataXml) {
  const std::string open = "<sourcePath>";
  // A plain text search, so a start tag with attributes is not recognised.
  size_t start = dataXml.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  size_t end = dataXml.find("</sourcePath>", start);
  if (end == std::string::npos) return "";
  return decodeEntities(dataXml.substr(start, end - start));
}

std::vector<std::string> RezLocations::scenarioCandidates(const std::string& dataXml) {
  std::vector<std::string> out;
  // Named by the host's environment (an online install's elevated child
  // has no layout of its own to look in).
  const char* named = std::getenv("ZADARIZIZO_REZ_SCENARIO");
  // Only absolute paths are accepted, which keeps the result independent of the working directory.
  if (named && named[0] == '/') out.push_back(named);
  std::string source = sourcePathOfDataXml(dataXml);
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  if (!source.empty() && source[0] == '/')
    out.push_back(source + "/resources/" + kScenarioFileName);
  std::string own = ownPath();
  if (!own.empty() && own[0] == '/') out.push_back(parentOf(own) + "/" + kScenarioFileName);
  std::vector<char> buf(PATH_MAX + 1);
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) {
    std::string resources = resourcesOfExecutable(std::string(buf.data(), static_cast<size_t>(n)));
    if (!resources.empty()) out.push_back(resources + "/" + kScenarioFileName);
  }
  return out;
}

}  // namespace zzrez
