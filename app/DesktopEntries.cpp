/*
 * Looks for the first usable XDG desktop entry among a list of file names, folder by folder. find
 * walks the folders in the order searchFolders gives them and picks a check for each candidate: a
 * strict one for the home user's own folder, a link-following one for the system folders. Both
 * reject entries in a trash folder and entries marked hidden.
 */
#include "app/DesktopEntries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/FolderMap.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"
#include "platform/RootPrefix.h"

namespace zzapp {

namespace {

// The last pattern has no closing slash because the trash folder of a mounted volume carries the
// user id in its name, such as "/.Trash-1000".
bool inTrash(const std::string& realPath) {
  return realPath.find("/Trash/") != std::string::npos ||
         realPath.find("/.Trash/") != std::string::npos ||
         realPath.find("/.Trashes/") != std::string::npos ||
         realPath.find("/.Trash-") != std::string::npos;
}

constexpr size_t kMaxEntryBytes = 1024 * 1024;

// Only the main group counts, so a Hidden=true below a header such as "[Desktop Action New]" is
// ignored. The first Hidden= line in the main group decides.
bool isHidden(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      inMainGroup = line.rfind("[Desktop Entry]", 0) == 0;
    } else if (inMainGroup && line.rfind("Hidden=", 0) == 0) {
      return line.substr(7) == "true";
    }
  }
  return false;
}

// An entry of a system folder; links are followed (package managers export
// their entries as links).
bool usable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Resolving first lets the trash test see the link's target, so a link in a system folder that
  // points into a trash folder is rejected. realpath allocates the result here, hence the free.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  std::string resolved = real;
  std::free(real);
  if (inTrash(resolved)) return false;
  std::ifstream in(resolved);
  std::ostringstream text;
  text << in.rdbuf();
  return !isHidden(text.str());
}

// An entry of the user's own folder, which that user controls: reached
// without following any link, and only a regular file counts.
bool usableOfUser(const std::string& path, const zzplatform::UserInfo& user) {
  std::string text;
  if (zzplatform::ReadOwnedFile(path, zzplatform::PathOwner{user.uid, user.gid}, kMaxEntryBytes,
                                &text) != 0)
    return false;
  return !inTrash(path) && !isHidden(text);
}

}  // namespace

namespace {

bool userFolder(zzplatform::UserInfo* user, std::string* folder) {
  if (!zzplatform::FolderMap::HomeUser(user) || user->home.empty() || user->home[0] != '/')
    return false;
  *folder = user->home + "/.local/share/applications";
  return true;
}

}  // namespace

std::vector<std::string> DesktopEntries::searchFolders() {
  std::vector<std::string> folders;
  zzplatform::UserInfo user;
  std::string own;
  if (userFolder(&user, &own)) folders.push_back(own);
  for (const char* f : {"/usr/local/share/applications", "/usr/share/applications",
                        "/var/lib/flatpak/exports/share/applications",
                        "/var/lib/snapd/desktop/applications"}) {
    folders.push_back(zzplatform::UnderRoot(f));
  }
  return folders;
}

bool DesktopEntries::find(const std::vector<std::string>& desktopIds, std::string& path) {
  zzplatform::UserInfo user;
  std::string own;
  // Built the same way as the first entry of searchFolders, so the string comparison below
  // recognises the user's folder and sends it to the stricter check.
  bool haveOwn = userFolder(&user, &own);
  // Folder order outranks id order: the second id in the first folder wins over the first id in
  // the second folder.
  for (const std::string& folder : searchFolders()) {
    for (const std::string& id : desktopIds) {
      if (!zzplatform::IsBareFileName(id)) continue;
      std::string candidate = folder + "/" + id;
      if (haveOwn && folder == own ? usableOfUser(candidate, user) : usable(candidate)) {
        path = candidate;
        return true;
      }
    }
  }
  return false;
}

}  // namespace zzapp
