#pragma once
// The well-known folders of the macOS layout, placed under the root prefix
// (ZADARIZIZO_ROOT): "/Applications", "/Library/Application Support", "/Users",
// "/tmp", and the per-user folders inside the home of the console user.
//
// Home folders come from the password database (ConsoleUser), mapped under the
// root; the effective user id is never switched. A missing standard folder is
// made on look-up, as the system's own look-up does: local folders as this
// process (mode 0755), per-user folders through the owned-path walk
// (OwnedPath.h), so that a root process hands them to the user and never
// follows a link inside the home.

#include <string>

#include "platform/ConsoleUser.h"

namespace zzplatform {

enum class FolderDomain { kLocal, kUser };

enum class StandardFolder {
  kApplications,        // /Applications, ~/Applications
  kApplicationSupport,  // /Library/Application Support, ~/Library/Application Support
  kLibrary,             // /Library, ~/Library
  kUsers,               // /Users (local only)
  kDocuments,           // ~/Documents (user only)
  kDesktop,             // ~/Desktop (user only)
  kDownloads,           // ~/Downloads (user only)
};

class FolderMap {
 public:
  // The user whose home holds the per-user folders: the console user, or when
  // there is none the effective user of this process. False when neither has a
  // password entry.
  static bool HomeUser(UserInfo* out);

  // The real path of a standard folder (under the root prefix), made when
  // missing. 0 or an errno value: EINVAL for a folder the domain does not have,
  // ENOENT when there is no home user, otherwise what creating it reported.
  static int Lookup(StandardFolder folder, FolderDomain domain, std::string* out);

  // "/tmp" under the root prefix (not created).
  static std::string TempFolder();

  // The running program: its application bundle when the executable lies in
  // "X.app/Contents/MacOS/", else the executable itself. 0 or an errno value.
  static int RunningProgram(std::string* out);

  // The bundle of an executable path ("/A/X.app/Contents/MacOS/x" -> "/A/X.app"),
  // or "" when it does not lie in a bundle's MacOS folder.
  static std::string BundleOfExecutable(const std::string& executablePath);
};

}  // namespace zzplatform
