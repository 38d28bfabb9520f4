/*
 * Fills the gaps in a set of replaceable machine functions. completeWithDefaults copies the
 * environment and gives each empty function a default that asks the real system, while functions
 * already set are kept. The WorkflowManager constructor runs it once, so later code can call a
 * member without testing it for empty.
 */
#include "app/workflow/WorkflowEnvironment.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "app/ROZUtils.h"
#include "core/FileUtils.h"
#include "core/OSFacts.h"
#include "platform/RootPrefix.h"

namespace zzapp {

WorkflowEnvironment WorkflowEnvironment::completeWithDefaults() const {
  WorkflowEnvironment env = *this;
  // None of the defaults captures anything, so the returned copy does not depend on this object's
  // lifetime. lockKeyIds is not a function and is simply copied.
  if (!env.sleep) env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env.nowSeconds) env.nowSeconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
  if (!env.writeStdout) {
    env.writeStdout = [](const std::string& text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      // Standard output to a pipe or file is buffered, so without the flush a reader would get the
      // text late.
      std::fflush(stdout);
    };
  }
  if (!env.currentOSVersion) {
    env.currentOSVersion = [](zevozo::OSVersion& v) { return zevozo::GetCurrentOSVersion(v); };
  }
  if (!env.isVolumeCaseSensitive) {
    env.isVolumeCaseSensitive = [](const std::string& path, bool& cs) {
      return FileUtils::isVolumeCaseSensitive(path, cs);
    };
  }
  if (!env.systemRootFolder) env.systemRootFolder = [] { return zzplatform::UnderRoot("/"); };
  if (!env.userInstallerFolder) {
    env.userInstallerFolder = [](std::string& path) {
      return FileUtils::getSpecialFolderPath(SpecialFolder::kUserFramework, path);
    };
  }
  if (!env.appPathForBundleId) {
    env.appPathForBundleId = [](const std::string& id, std::string& path) {
      return FileUtils::getAppPathForBundleId(id, path);
    };
  }
  if (!env.bundleExecutablePath) {
    env.bundleExecutablePath = [](const std::string& app, std::string& exe) {
      return FileUtils::getBundleExecutablePath(app, exe);
    };
  }
  if (!env.isDirectory) {
    env.isDirectory = [](const std::string& path) {
      bool dir = false;
      // A failed query and a path that is no folder both answer false.
      return FileUtils::isDirectory(path, dir) && dir;
    };
  }
  if (!env.isTmpAccessible) env.isTmpAccessible = [] { return ROZUtils::isTmpAccessible(); };
  if (!env.privateTmpPermission) {
    env.privateTmpPermission = [] {
      std::string text;
      ROZUtils::getPrivateTmpDirectoryPermission(text);
      return text;
    };
  }
  if (!env.tmpPermission) {
    env.tmpPermission = [] {
      std::string text;
      ROZUtils::getTmpDirectoryPermission(text);
      return text;
    };
  }
  return env;
}

}  // namespace zzapp
