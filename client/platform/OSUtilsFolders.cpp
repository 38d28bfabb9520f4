// The folders of OSUtils. Folders inside a home are made through the
// owned-path walk (platform/OwnedPath.h): a root process never follows a link
// there and hands what it makes to the home's user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "platform/ConsoleUser.h"
#include "platform/FolderMap.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"

namespace zaruz::ruvodi::internal {

namespace {

// The group id comes from the ZZ_CLIENT_APP_GROUP_ID macro, so the build must define it as a
// string literal.
constexpr char kAppGroupId[] = ZZ_CLIENT_APP_GROUP_ID;

// A user without a home counts as a failure. Otherwise user.home + "/Library/Logs" would become
// "/Library/Logs", a folder outside any home.
bool homeUser(zzplatform::UserInfo& user) {
  return zzplatform::FolderMap::HomeUser(&user) && !user.home.empty();
}

// Makes `relative` (and its parents) inside the home, 0700 where made.
int privateHomeFolder(const std::string& relative, std::string& folder) {
  zzplatform::UserInfo user;
  if (!homeUser(user)) return 1;
  std::string path = user.home + relative;
  // The caller's folder is assigned after this step succeeds, so a failure leaves its old text in
  // place.
  if (zzplatform::MakeOwnedFolders(path, {user.uid, user.gid}, 0700) != 0) return 1;
  folder = path;
  return 0;
}

// Made by this call: created with mkdir, then given exactly `mode` through a
// descriptor of the folder itself (never a link planted after the mkdir).
bool makeOneFolder(const std::string& path, mode_t mode) {
  // An existing path makes mkdir fail, so its mode is never touched here. Starting at 0700 keeps
  // other users out until fchmod sets the final mode, which, unlike mkdir's, is not reduced by the
  // umask.
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool OSUtils::GetConsoleUserHomeFolder(std::string& folder) {
  zzplatform::UserInfo user;
  if (!homeUser(user)) return false;
  folder = user.home;
  return true;
}

int OSUtils::ChownToConsoleUser(const std::string& path) {
  zzplatform::UserInfo user;
  if (path.empty() || !zzplatform::GetConsoleUser(&user)) return 1;
  // The group argument -1 leaves the group as it is. With AT_SYMLINK_NOFOLLOW a link at the path
  // changes owner itself, not its target.
  return fchownat(AT_FDCWD, path.c_str(), user.uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : 1;
}

int OSUtils::GetTempFolder(std::string& folder) {
  zzplatform::UserInfo user;
  std::string path;
  if (!homeUser(user) || privateHomeFolder("/Library/Caches/TemporaryItems", path) != 0) return 1;
  struct stat st {};
  // lstat looks at the entry itself, so a link in the folder's place is refused. So is a folder of
  // another owner or one with group or other bits: 0750 & 077 is 050, while 0700 & 077 is 0.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user.uid ||
      (st.st_mode & 077) != 0)
    return 1;
  // The slash at the end is part of the contract: WriteXMLDataToFile appends a bare file name to
  // this text.
  folder = path + "/";
  return 0;
}

int OSUtils::GetUserLogsFolder(std::string& folder) {
  return privateHomeFolder("/Library/Logs", folder);
}

int OSUtils::GetRuvodiLogsFolder(std::string& folder) {
  std::string path;
  if (privateHomeFolder("/Library/Logs/Ruvodi", path) != 0) return 1;
  // The path is handed out before the ownership change, so a result of 1 may still come with a
  // filled folder.
  folder = path;
  return ChownToConsoleUser(path);
}

int OSUtils::GetRuvodiDataFolder(std::string& folder) {
  return privateHomeFolder("/Library/Ruvodi", folder);
}

// Composes the path without creating the folder or checking that it exists.
int OSUtils::GetUserApplicationSupportFolder(std::string& folder) {
  zzplatform::UserInfo user;
  if (!homeUser(user)) return 1;
  folder = user.home + "/Library/Application Support";
  return 0;
}

int OSUtils::GetLocalSupportFolder(std::string& folder) {
  std::string support;
  if (zzplatform::FolderMap::Lookup(zzplatform::StandardFolder::kApplicationSupport,
                                    zzplatform::FolderDomain::kLocal, &support) != 0)
    return 1;
  folder = support + "/Zaruz/";
  return 0;
}

int OSUtils::CheckFileExists(const std::string& path) { return FileExists(path) ? 0 : 1; }

int OSUtils::CheckDirectoryExists(const std::string& path) { return DirectoryExists(path) ? 0 : 1; }

int OSUtils::CreateDirectoryWithParents(const std::string& path, mode_t mode) {
  if (path.empty()) return 1;
  // An existing folder is a success whatever its mode; `mode` applies to folders made here.
  if (DirectoryExists(path)) return 0;
  std::string parent = zzplatform::ParentPathOf(path);
  // Recursion makes the missing parents first: for "/a/b/c" with just "/a" present, it makes
  // "/a/b", then "/a/b/c". It stops at a path that is its own parent and at ".", the parent of a
  // bare relative name.
  if (parent != path && parent != "." && !DirectoryExists(parent))
    CreateDirectoryWithParents(parent, mode);
  // The results of this call and of the recursion are ignored. The check below decides, so a
  // folder that another process made in the meantime counts as success.
  makeOneFolder(path, mode);
  return DirectoryExists(path) ? 0 : 1;
}

int OSUtils::GetSandboxedFolderPath(std::string& folder) {
  std::string container;
  if (privateHomeFolder(std::string("/Library/Group Containers/") + kAppGroupId, container) != 0) {
    RuvodiLog("OSUtils", kLogError, "", "%s: Failed in creating app group folder in mac",
              "GetSandboxedFolderPath");
    return 1;
  }
  std::string flags;
  if (privateHomeFolder(std::string("/Library/Group Containers/") + kAppGroupId + "/licflags", flags) != 0) {
    RuvodiLog("OSUtils", kLogError, "", "%s: Failed in creating licflags folder in mac",
              "GetSandboxedFolderPath");
    return 1;
  }
  folder = flags;
  return 0;
}

// Makes the folder but not the file; the caller gets a path that may not exist yet.
int OSUtils::GetSandboxedFlagFilePath(std::string& path) {
  std::string folder;
  if (GetSandboxedFolderPath(folder) != 0) return 1;
  path = folder + "/.varnosessionnoticeV2";
  return 0;
}

}  // namespace zaruz::ruvodi::internal
