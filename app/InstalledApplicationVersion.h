#pragma once
// The version of the installed desktop application, as the installed
// product-install library reports it.
//
// The library ("ZaruzREZ.dylib" in folder kind 35 + "Core") is loaded into
// this process, which may run as root, so it is checked first: a private copy
// (VerifiedComponentCopy, inside a fresh mode-0700 folder in folder kind 18)
// must carry a valid signature by the maker. Only that copy is loaded. Then
// rez_createLibraryRef (with folder kind 37), rez_getInstalledPackagesInfo and
// rez_freeLibraryRef; the copy is unloaded and deleted before returning. The
// version is the text of
//   /package_installation_info/installed_package_element[name='VIVO']/version
// Every failure returns false with one warning (level 40, component
// "ApplicationContext"), "getInstalledApplicationVersion: ..." as follows:
//   library missing, not copyable or not loadable: "Failed to load REZ library at path: %s"
//   signature check failed or an entry point missing: "Invalid REZ library at path: %s"
//   reference not made: "error in rez_createLibraryRef"
//   packages not listed: "error in rez_getInstalledPackagesInfo"
//   answer not XML: "invalid xml"; no such package: "no package for 'VIVO' found."

#include <string>

namespace zzapp {

// With explicit paths: the library, the utilities folder handed to the
// library, and the folder (existing, private to this user) that receives the
// checked copy.
bool getInstalledApplicationVersion(const std::string& libraryPath,
                                    const std::string& utilitiesFolder,
                                    const std::string& privateParent, std::string& version);

// With the installed library and the well-known folders.
bool getInstalledApplicationVersion(std::string& version);

}  // namespace zzapp
