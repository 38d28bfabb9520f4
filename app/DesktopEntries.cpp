#include "app/DesktopEntries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/FolderMap.h"
#include "platform/RootPrefix.h"

namespace zzapp {

namespace {

bool inTrash(const std::string& realPath) {
  return realPath.find("/Trash/") != std::string::npos ||
         realPath.find("/.Trash/") != std::string::npos ||
         realPath.find("/.Trashes/") != std::string::npos ||
         realPath.find("/.Trash-") != std::string::npos;
}

bool isHidden(const std::string& path) {
  std::ifstream in(path);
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

bool usable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  std::string resolved = real;
  std::free(real);
  return !inTrash(resolved) && !isHidden(path);
}

}  // namespace

std::vector<std::string> DesktopEntries::searchFolders() {
  std::vector<std::string> folders;
  zzplatform::UserInfo user;
  if (zzplatform::FolderMap::HomeUser(&user) && !user.home.empty()) {
    folders.push_back(user.home + "/.local/share/applications");
  }
  for (const char* f : {"/usr/local/share/applications", "/usr/share/applications",
                        "/var/lib/flatpak/exports/share/applications",
                        "/var/lib/snapd/desktop/applications"}) {
    folders.push_back(zzplatform::UnderRoot(f));
  }
  return folders;
}

bool DesktopEntries::find(const std::vector<std::string>& desktopIds, std::string& path) {
  for (const std::string& folder : searchFolders()) {
    for (const std::string& id : desktopIds) {
      if (id.empty() || id.find('/') != std::string::npos) continue;
      std::string candidate = folder + "/" + id;
      if (usable(candidate)) {
        path = candidate;
        return true;
      }
    }
  }
  return false;
}

}  // namespace zzapp
