/*
 * Maps standard folders to paths under the root prefix and makes them when missing, and works out
 * which program or bundle is running. Local folders go through plain MakeFolders, while per-user
 * ones are built step by step below the home with MakeOwnedFolders. Results are stored in `*out`
 * only once every step has succeeded.
 */
#include "platform/FolderMap.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileTree.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"
#include "platform/RootPrefix.h"

namespace zzplatform {

namespace {

// mkdir -p for folders outside any home; 0 or an errno value.
int makeLocalFolders(const std::string& path) {
  // A relative path would be made under the current directory, so it is refused.
  if (path.empty() || path[0] != '/') return EINVAL;
  return MakeFolders(LexicallyNormal(path), 0755);
}

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a string shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool FolderMap::HomeUser(UserInfo* out) {
  if (!out) return false;
  if (GetConsoleUser(out)) return true;
  return LookupUserByUid(geteuid(), out);
}

int FolderMap::Lookup(StandardFolder folder, FolderDomain domain, std::string* out) {
  if (!out) return EINVAL;
  if (domain == FolderDomain::kLocal) {
    std::string path;
    switch (folder) {
      case StandardFolder::kApplications: path = "/Applications"; break;
      case StandardFolder::kApplicationSupport: path = "/Library/Application Support"; break;
      case StandardFolder::kLibrary: path = "/Library"; break;
      case StandardFolder::kUsers: path = "/Users"; break;
      default: return EINVAL;
    }
    path = UnderRoot(path);
    int rc = makeLocalFolders(path);
    if (rc != 0) return rc;
    *out = path;
    return 0;
  }

  // Each step of a per-user folder has the mode the system gives it.
  std::vector<std::pair<std::string, mode_t>> steps;
  switch (folder) {
    case StandardFolder::kApplications: steps = {{"Applications", 0700}}; break;
    case StandardFolder::kApplicationSupport:
      steps = {{"Library", 0700}, {"Application Support", 0755}};
      break;
    case StandardFolder::kLibrary: steps = {{"Library", 0700}}; break;
    case StandardFolder::kDocuments: steps = {{"Documents", 0700}}; break;
    case StandardFolder::kDesktop: steps = {{"Desktop", 0700}}; break;
    case StandardFolder::kDownloads: steps = {{"Downloads", 0700}}; break;
    default: return EINVAL;
  }
  UserInfo user;
  if (!HomeUser(&user)) return ENOENT;
  if (user.home.empty() || user.home[0] != '/') return ENOENT;
  // New folders are made for the home's user, who need not be the user this process runs as.
  PathOwner owner{user.uid, user.gid};
  std::string path = LexicallyNormal(user.home);
  // The home itself is handled first, with its own mode, since the steps below build on it.
  int rc = MakeOwnedFolders(path, owner, 0755);
  if (rc != 0) return rc;
  // One call per step, because a single call takes only one mode: "Library" needs 0700 but
  // "Application Support" inside it 0755.
  for (const auto& [name, mode] : steps) {
    path += "/" + name;
    rc = MakeOwnedFolders(path, owner, mode);
    if (rc != 0) return rc;
  }
  *out = path;
  return 0;
}

std::string FolderMap::TempFolder() { return UnderRoot("/tmp"); }

int FolderMap::RunningProgram(std::string* out) {
  if (!out) return EINVAL;
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // errno is set only for a negative result, so an empty link gets its own error value.
  if (n <= 0) return n == 0 ? ENOENT : errno;
  std::string exe(buf.data(), static_cast<size_t>(n));
  std::string bundle = BundleOfExecutable(exe);
  *out = bundle.empty() ? exe : bundle;
  return 0;
}

std::string FolderMap::BundleOfExecutable(const std::string& executablePath) {
  std::string normal = LexicallyNormal(executablePath);
  size_t slash = normal.rfind('/');
  // A path without a slash, or with its only slash at the front, has no folder that could be a
  // bundle's.
  if (slash == std::string::npos || slash == 0) return "";
  std::string folder = normal.substr(0, slash);
  const std::string tail = "/Contents/MacOS";
  if (!endsWith(folder, tail)) return "";
  // For "/A/X.app/Contents/MacOS/x" the folder is "/A/X.app/Contents/MacOS", and cutting the tail
  // leaves "/A/X.app".
  std::string bundle = folder.substr(0, folder.size() - tail.size());
  // A bundle needs a name before ".app": in "/A/.app" the character five from the end is the
  // slash, so it is refused. The size test must precede that index, which would otherwise wrap for
  // a bare ".app".
  if (!endsWith(bundle, ".app") || bundle.size() <= 4 || bundle[bundle.size() - 5] == '/')
    return "";
  return bundle;
}

}  // namespace zzplatform
