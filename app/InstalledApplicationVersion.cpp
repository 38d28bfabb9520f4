/*
 * Asks the installed product-install library for its package list and picks one version out of the
 * XML answer. The short overload works out the well-known paths and makes a private folder, then
 * hands over to the long one, which copies and checks the library, loads the copy, calls it and
 * parses what it returns. `version` is written only on success, so the caller's value survives a
 * failure.
 */
#include "app/InstalledApplicationVersion.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/rez_abi.h"
#include "core/FileUtils.h"
#include "core/NativeLibrary.h"
#include "core/VerifiedComponentCopy.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kInstalledApplicationVersionComponent = "ApplicationContext";

// A fresh folder of this process (mode 0700) in the temporary folder, removed
// with its contents when the object goes.
class PrivateFolder {
 public:
  // path_ stays empty when the temporary folder is unknown or mkdtemp fails, and path() then hands
  // out "". The result of createDirectory is not looked at, because a folder that is still missing
  // makes mkdtemp fail.
  PrivateFolder() {
    std::string tmp;
    if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp)) return;
    FileUtils::createDirectory(tmp, false);
    std::string pattern = tmp + "/ZZVersionCheck-XXXXXX";
    // mkdtemp writes the chosen name over the six X in place, so it needs the string's own
    // writable buffer; `made` points into `pattern` and is copied before that goes.
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    // With an error_code, a failed removal is not thrown as a filesystem_error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool getInstalledApplicationVersion(const std::string& libraryPath,
                                    const std::string& utilitiesFolder,
                                    const std::string& privateParent, std::string& version) {
  const char* path = libraryPath.c_str();
  if (libraryPath.empty() || !FileUtils::pathExists(libraryPath)) {
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: Failed to load REZ library at path: %s", path);
    return false;
  }

  // The library runs inside this process: only a copy nobody else can change,
  // signed by the maker, is loaded.
  zevozo::VerifiedComponentCopy copy;
  const int checked = copy.init(libraryPath, privateParent);
  // These two results get their own message and the certificate names; any other result but OK
  // counts as a failed load below.
  if (checked == zevozo::kVerifiedCopyVerificationFailed ||
      checked == zevozo::kVerifiedCopyNotMaker) {
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: Invalid REZ library at path: %s", path);
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "REZ library signature rejected. CANameChain: %s", copy.caNameChain().c_str());
    return false;
  }
  zevozo::NativeLibrary library;
  if (checked != zevozo::kVerifiedCopyOk || !library.load(copy.path())) {
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: Failed to load REZ library at path: %s", path);
    return false;
  }

  // The symbols come back untyped, so the types in rez_abi.h must match what the library exports;
  // neither compiler nor loader checks that.
  auto createRef = reinterpret_cast<rez_createLibraryRef_fn>(
      library.getSymbol(REZ_SYMBOL_CREATE_LIBRARY_REF));
  auto freeRef =
      reinterpret_cast<rez_freeLibraryRef_fn>(library.getSymbol(REZ_SYMBOL_FREE_LIBRARY_REF));
  auto getPackages = reinterpret_cast<rez_getInstalledPackagesInfo_fn>(
      library.getSymbol(REZ_SYMBOL_GET_INSTALLED_PACKAGES_INFO));
  // All three are checked before the first call, so that no reference is made that could not be
  // freed again.
  if (!createRef || !freeRef || !getPackages) {
    library.unload();
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: Invalid REZ library at path: %s", path);
    return false;
  }

  void* ref = nullptr;
  if (createRef(&ref, utilitiesFolder.c_str()) != 0) {
    library.unload();
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: error in rez_createLibraryRef");
    return false;
  }
  char* xmlText = nullptr;
  const int listed = getPackages(ref, &xmlText);
  std::string xml;
  const bool haveText = listed == 0 && xmlText != nullptr;
  // The text comes from the library, so it is copied while the library is still loaded; xmlText is
  // not touched after this.
  if (haveText) xml = xmlText;
  // freeRef is code inside the library and has to run before unload. Both come ahead of the check
  // of `listed`, so a failed listing cleans up in the same way.
  freeRef(&ref);
  library.unload();
  if (listed != 0) {
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: error in rez_getInstalledPackagesInfo");
    return false;
  }

  zevozo::XMLParser parser;
  // A listing that succeeds but gives a null text ends here as "invalid xml", not as a listing
  // error.
  if (!haveText || !parser.initWithXMLString(xml)) {
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: invalid xml");
    return false;
  }
  zevozo::CDNode node = parser.getNodeForXQuery(
      "/package_installation_info/installed_package_element[name='VIVO']/version");
  std::string found;
  if (!node || !parser.getNodeXMLString(node, found)) {
    AppLog(zevozo::kLogWarn, kInstalledApplicationVersionComponent,
           "getInstalledApplicationVersion: no package for 'VIVO' found.");
    return false;
  }
  version = found;
  return true;
}

bool getInstalledApplicationVersion(std::string& version) {
  std::string library, utilities;
  // The path is built up in place, so a failed step can leave half of it behind. Clearing it turns
  // each such failure into the one case "no library".
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kDesktopCommon, library) ||
      !FileUtils::appendPathComponent(library, "Core") ||
      !FileUtils::appendPathComponent(library, "ZaruzREZ.dylib")) {
    library.clear();
  }
  // An unknown utilities folder does not end the run here: the empty string goes on to
  // rez_createLibraryRef, which decides.
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kFamilyUtilities, utilities))
    utilities.clear();
  // Without a library the long overload is called just for its warning and its false; no temporary
  // folder is made for that.
  if (library.empty() || !FileUtils::pathExists(library)) {
    return getInstalledApplicationVersion(library, utilities, "", version);
  }
  // Must stay a named local: the folder has to exist until the call below has returned, and its
  // destructor then deletes it.
  PrivateFolder privateFolder;
  return getInstalledApplicationVersion(library, utilities, privateFolder.path(), version);
}

}  // namespace zzapp
