// The path-text operations of OSUtils: pure string work after the platform's
// path methods.
#include "client/platform/OSUtils.h"

#include "platform/PathText.h"

namespace zaruz::ruvodi::internal {

namespace {

// Repeated slashes collapsed, a trailing slash dropped unless the path is "/".
std::string standardSlashes(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string lastComponent(const std::string& standard) {
  if (standard == "/") return standard;
  size_t slash = standard.rfind('/');
  return slash == std::string::npos ? standard : standard.substr(slash + 1);
}

// Position of the extension's "." in the last component of a standard path,
// or npos: a leading "." is part of the name, not an extension.
size_t extensionDot(const std::string& standard) {
  if (standard == "/") return std::string::npos;
  size_t start = standard.rfind('/');
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = standard.rfind('.');
  if (dot == std::string::npos || dot <= start) return std::string::npos;
  return dot;
}

}  // namespace

bool OSUtils::AppendPathComponent(std::string& path, const std::string& component) {
  if (path.empty()) {
    path = standardSlashes(component);
  } else if (component.empty()) {
    path = standardSlashes(path);
  } else {
    path = standardSlashes(path + "/" + component);
  }
  return true;
}

bool OSUtils::RemoveLastPathComponent(std::string& path) {
  std::string p = standardSlashes(path);
  if (p == "/") {
    path = p;
    return true;
  }
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    path.clear();
  } else {
    path = slash == 0 ? "/" : p.substr(0, slash);
  }
  return true;
}

bool OSUtils::RemovePathExtension(std::string& path) {
  std::string p = standardSlashes(path);
  size_t dot = extensionDot(p);
  path = dot == std::string::npos ? p : p.substr(0, dot);
  return true;
}

bool OSUtils::AppendPathExtension(std::string& path, const std::string& extension) {
  if (extension.empty() || extension.find('/') != std::string::npos) return false;
  std::string p = standardSlashes(path);
  if (p.empty() || p == "/") return false;
  path = p + "." + extension;
  return true;
}

bool OSUtils::ReplacePathExtension(std::string& path, const std::string& extension) {
  std::string p = path;
  if (!RemovePathExtension(p) || !AppendPathExtension(p, extension)) return false;
  path = p;
  return true;
}

bool OSUtils::GetFileExtension(const std::string& path, std::string& extension) {
  size_t dot = path.rfind('.');
  if (path.empty() || dot == std::string::npos) return false;
  extension = path.substr(dot + 1);
  return true;
}

bool OSUtils::GetFileName(const std::string& path, std::string& name) {
  name.clear();
  name = lastComponent(standardSlashes(path));
  return !name.empty();
}

bool OSUtils::IsBareFileName(const std::string& name) {
  // Equal to its own last component, that is without any "/" ("/" itself
  // included).
  return zzplatform::IsBareFileName(name);
}

}  // namespace zaruz::ruvodi::internal
