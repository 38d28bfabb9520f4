#pragma once
// WorkflowEnvironment: the machine as the workflow sees it (clock, sleep,
// standard output, OS version, volumes, installed applications, the temporary
// folders and the lock keys), gathered in one place so that tests can replace
// any of it. Every member left empty means the machine's own answer
// (completeWithDefaults fills them); the functions may be called from any
// thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/InstallerLocks.h"
#include "core/OSVersion.h"

namespace zzapp {

struct WorkflowEnvironment {
  // Pauses the calling thread (the 50 ms loop turn, lock retries, page reloads).
  std::function<void(std::chrono::milliseconds)> sleep;
  // Seconds since the epoch.
  std::function<int64_t()> nowSeconds;
  // Writes the text to standard output and flushes it.
  std::function<void(const std::string&)> writeStdout;
  // The running system's version; false when it cannot be read.
  std::function<bool(zevozo::OSVersion&)> currentOSVersion;
  // Whether the volume holding the path takes case-sensitive names; false when
  // that cannot be told.
  std::function<bool(const std::string& path, bool& caseSensitive)> isVolumeCaseSensitive;
  // The system's root folder (under the root prefix).
  std::function<std::string()> systemRootFolder;
  // The user's installer-framework folder under Application Support; false
  // when it cannot be resolved.
  std::function<bool(std::string& path)> userInstallerFolder;
  // The installed application with this bundle identifier (copies in the
  // Trash never count).
  std::function<bool(const std::string& bundleId, std::string& appPath)> appPathForBundleId;
  // The executable of an application bundle.
  std::function<bool(const std::string& appPath, std::string& executable)> bundleExecutablePath;
  std::function<bool(const std::string& path)> isDirectory;
  // Whether the temporary folder is usable, and the permission texts of
  // /private/tmp and /tmp (for the error details when it is not).
  std::function<bool()> isTmpAccessible;
  std::function<std::string()> privateTmpPermission;
  std::function<std::string()> tmpPermission;
  // The installer locks' key ids (shared with the maker's other installers:
  // only tests change them).
  InstallerLocks::KeyIds lockKeyIds;

  // A copy with every empty member set to the machine's own.
  WorkflowEnvironment completeWithDefaults() const;
};

}  // namespace zzapp
