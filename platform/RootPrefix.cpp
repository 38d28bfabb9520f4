/*
 * Translates between installer paths and real paths under a prefix taken from the environment on
 * each call, so the two directions match only while that variable stays unchanged.
 */
#include "platform/RootPrefix.h"

#include <cstdlib>

namespace zzplatform {

std::string RootPrefix() {
  const char* env = std::getenv("ZADARIZIZO_ROOT");
  std::string root = (env && *env) ? env : "/";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

namespace {
// The match must end at a path component: with root "/tmp/r", "/tmp/r/a" is under it but "/tmp/rx"
// is not.
bool isUnder(const std::string& path, const std::string& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}
}  // namespace

std::string UnderRoot(const std::string& path) {
  std::string root = RootPrefix();
  if (root.empty() || path.empty() || path[0] != '/') return path;
  if (isUnder(path, root)) return path;
  return root + path;
}

std::string StripRoot(const std::string& realPath) {
  std::string root = RootPrefix();
  if (root.empty() || !isUnder(realPath, root)) return realPath;
  std::string rest = realPath.substr(root.size());
  return rest.empty() ? "/" : rest;
}

}  // namespace zzplatform
