#pragma once
// What a successful stand-in install leaves on the machine (under the private
// root): the embedded desktop application bundle as
// "<utilities>/RUV/Zadarizizo.app", and a copy of the library itself (with its
// signature when one lies beside it) as "<Core>/ZaruzREZ.dylib", where the
// installer looks for the machine's copy on later runs.
//
// Files are written into a fresh folder (or temporary file) beside the target
// with exclusive, no-follow creation and then renamed into place, so an
// earlier install is replaced whole and a link planted at a target name is
// never written through.

#include <string>

namespace zzrez {

class RezMachineInstaller {
 public:
  // Replaces the bundle under utilities. False with *error on failure; nothing
  // half-written is left at the target.
  static bool installDesktopApp(const std::string& utilities, std::string* error);

  // CFBundleShortVersionString of the installed bundle's Info.plist, "" when
  // there is no installed bundle or no version (the executable must exist too).
  static std::string installedDesktopAppVersion(const std::string& utilities);

  // Copies libraryPath (and "<libraryPath>.sig" when present) into coreFolder
  // as "ZaruzREZ.dylib". Nothing to do (true) when libraryPath already is that
  // file.
  static bool installLibraryCopy(const std::string& libraryPath, const std::string& coreFolder,
                                 std::string* error);

  // The desktop application's launch agent for its user: the systemd user
  // unit "com.zaruz.DuzidOzozeveded.service" in "<root><home>/.config/
  // systemd/user/" (the home as the password database has it), starting the
  // installed bundle's executable. The user: ZADARIZIZO_CONSOLE_USER (a name
  // or a uid; "-" is nobody), else this process's user unless it is root,
  // else SUDO_UID. No user, or no home folder under the root: nothing
  // written, true. The folders below the home
  // must not be links; the unit is written new and renamed into place, and
  // given to the user.
  static bool writeLaunchAgent(const std::string& root, const std::string& utilities,
                               std::string* error);
};

}  // namespace zzrez
