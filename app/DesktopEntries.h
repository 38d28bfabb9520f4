#pragma once
// Finding installed desktop applications by their XDG desktop-entry ids, the
// Linux form of finding an application by its bundle identifier.
//
// Searched, in this order: the home user's ~/.local/share/applications, then
// /usr/local/share/applications, /usr/share/applications and the flatpak and
// snap export folders, all under the root prefix. An entry counts when it is a
// regular file that does not lie in a Trash folder and is not marked
// Hidden=true. In the user's own folder no link is followed on the way or at
// the entry (platform/OwnedPath.h); in the system folders links are followed
// (package managers export entries as links).

#include <string>
#include <vector>

namespace zzapp {

class DesktopEntries {
 public:
  DesktopEntries() = delete;

  // The folders searched, in order.
  static std::vector<std::string> searchFolders();
  // The first entry found for any of the ids (tried in order within each
  // folder). False when none is found.
  static bool find(const std::vector<std::string>& desktopIds, std::string& path);
};

}  // namespace zzapp
