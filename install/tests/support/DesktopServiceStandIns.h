#pragma once
// The testbed's desktop-service stand-ins, placed in a test root where the
// installer looks for them: the signed messaging library (broker) and the
// desktop service program, in the desktop-common folder.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testbed/TestPaths.h"

namespace zzinstall::testing {

// The desktop-common folder, relative to the test root.
inline constexpr const char* kStandInDesktopCommon =
    "Library/Application Support/Zaruz/Dizov Ovovova Vazeda";
// The desktop service program, relative to the desktop-common folder.
inline constexpr const char* kStandInServiceProgram =
    "ZUD/Zaruz Desktop Service.app/Contents/MacOS/Zaruz Desktop Service";

// Copies a built file to `to` (its folders made) with the given mode.
inline void placeStandInFile(const std::string& from, const std::string& to, int mode) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  ::chmod(to.c_str(), static_cast<mode_t>(mode));
}

// The library, its signature and the service, under the desktop-common
// folder `common` (an absolute path).
inline void placeDesktopServiceStandIns(const std::string& common) {
  const std::string build = zztestbed::BinaryDir() + "/testbed/";
  placeStandInFile(build + "vevira/VeviraWrapper.dylib", common + "/RQN/VeviraWrapper.dylib",
                   0644);
  placeStandInFile(build + "vevira/VeviraWrapper.dylib.sig",
                   common + "/RQN/VeviraWrapper.dylib.sig", 0644);
  placeStandInFile(build + "zud/" + std::string(kStandInServiceProgram).substr(4),
                   common + "/" + kStandInServiceProgram, 0755);
}

}  // namespace zzinstall::testing
