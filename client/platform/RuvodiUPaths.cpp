/*
 * Looks for the helper at fixed places below the support folder, accepting a candidate only after
 * checking each path component from the top down, and prepares the paths of the notification
 * files. The functions share no state; each call reads the file system afresh.
 */
#include "client/platform/RuvodiUPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "client/platform/OSUtils.h"
#include "platform/FolderMap.h"
#include "platform/OwnedPath.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr const char* kHelperLocations[] = {
    "Dizov Ovovova Vazeda/Mosk/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper",
    "Zevozo/Rerida/P7/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper",
};

// lstat describes a link itself, not its target, so a link fails both type checks. The mask 022
// covers the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and is
// refused.
bool trustedItem(const std::string& path, bool folder) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0;
}

}  // namespace

bool IsTrustedBelowSupportFolder(const std::string& support, const std::string& relative) {
  // Cuts the closing "/", which the caller must supply; without it the last letter of the folder
  // name would be lost.
  std::string folder = support.substr(0, support.size() - 1);
  if (!trustedItem(folder, true)) return false;
  // For "a/b/c" the loop checks the folders "a" and "a/b" below the support folder; the last part,
  // "c", is then checked as a regular file.
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       start = slash + 1, slash = relative.find('/', start)) {
    folder += "/" + relative.substr(start, slash - start);
    if (!trustedItem(folder, true)) return false;
  }
  return trustedItem(support + relative, false);
}

int FindRuvodiUHelperPath(std::string& path) {
  path.clear();
  std::string support;
  if (OSUtils::GetLocalSupportFolder(support) != 0) return 1;
  for (const char* location : kHelperLocations) {
    if (OSUtils::CheckFileExists(support + location) == 0 && IsTrustedBelowSupportFolder(support, location)) {
      path = support + location;
      return 0;
    }
  }
  return 1;
}

int GetSSOFlagFilePaths(std::vector<std::string>& paths) {
  std::string folder;
  if (OSUtils::GetUserApplicationSupportFolder(folder) != 0) return 1;
  folder += "/Zaruz";
  // Inside the user's home: made for that user, never through a link.
  zzplatform::UserInfo user;
  if (!OSUtils::DirectoryExists(folder) &&
      (!zzplatform::FolderMap::HomeUser(&user) ||
       zzplatform::MakeOwnedFolders(folder, {user.uid, user.gid}, 0700) != 0))
    return 1;
  paths.push_back(folder + "/.varnosessionnotice");
  std::string sandboxed;
  // The sandboxed path is optional: failing to get it still returns 0 with the first path alone.
  if (OSUtils::GetSandboxedFlagFilePath(sandboxed) == 0) paths.push_back(sandboxed);
  return 0;
}

int WriteStringToFile(const std::string& text, const std::string& path) {
  return OSUtils::WriteFile(path, text) ? 0 : 1;
}

}  // namespace zaruz::ruvodi::internal
