/*
 * Attaches and detaches disk images by running a tool command, either the one stored with
 * setToolCommand or the built-in one. Mounting first tries to attach; if that fails, it reads the
 * tool's property-list listing and looks for the same image already mounted elsewhere. Success of
 * a command is judged by its exit status, and printed text is parsed only for that listing. The
 * stored command is shared by the whole process and is copied under a mutex before it runs.
 */
#include "core/DiskImageUtils.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/Logger.h"
#include "core/ZevozoLog.h"
#include "platform/HdiutilCommand.h"
#include "platform/PlistReader.h"

namespace zevozo {

namespace {

// These log as the file helpers they belong with.
constexpr const char* kDiskImageUtilsComponent = "FileUtils";

std::mutex& commandMutex() {
  static std::mutex mu;
  return mu;
}
DiskImageToolCommand& storedCommand() {
  static DiskImageToolCommand command;
  return command;
}

// True when the command ends with status 0; *output: what it printed.
bool runHdiutil(const std::vector<std::string>& args, std::string* output) {
  // The command runs from a copy with the mutex released, so a slow attach does not hold up
  // setToolCommand, and a command that itself calls setToolCommand does not deadlock.
  DiskImageToolCommand command;
  {
    std::lock_guard<std::mutex> lock(commandMutex());
    command = storedCommand();
  }
  std::string out, err;
  const int status =
      command ? command(args, &out, &err) : zzplatform::RunHdiutilCommand(args, &out, &err);
  if (output) *output = std::move(out);
  return status == 0;
}

// Absolute, with "." and ".." and links resolved as far as the path exists.
std::string standardisedPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolving links lets two spellings of one image compare equal. If the file system reports an
  // error, the path is only tidied as text: /a/./b/../c.dmg becomes /a/c.dmg.
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) p = fs::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The mount point of the image in an "info -plist" listing; "" when not listed.
std::string listedMountPoint(const std::string& listing, const std::string& imagePath) {
  using zzplatform::PlistValue;
  PlistValue root;
  if (!zzplatform::ParsePlist(listing, &root) || root.kind != PlistValue::kDict) return "";
  const PlistValue* images = root.find("images");
  if (!images || images->kind != PlistValue::kArray) return "";
  const std::string wanted = standardisedPath(imagePath);
  for (const PlistValue& image : images->array) {
    const PlistValue* path = image.find("image-path");
    if (!path || path->kind != PlistValue::kString || standardisedPath(path->text) != wanted)
      continue;
    // The first matching image ends the search, with or without a mount point.
    const PlistValue* entities = image.find("system-entities");
    if (!entities || entities->kind != PlistValue::kArray) return "";
    for (const PlistValue& entity : entities->array) {
      const PlistValue* mountPoint = entity.find("mount-point");
      // Entries without a mount point are passed over; the first one that has it as a string wins.
      if (mountPoint && mountPoint->kind == PlistValue::kString) return mountPoint->text;
    }
    return "";
  }
  return "";
}

}  // namespace

void DiskImageUtils::setToolCommand(DiskImageToolCommand command) {
  std::lock_guard<std::mutex> lock(commandMutex());
  storedCommand() = std::move(command);
}

bool DiskImageUtils::mountDMG(const std::string& imagePath, const std::string& mountPoint,
                              std::string& mountedPath, int /*unused*/, bool& mountedByThisCall,
                              Logger* logger) {
  if (runHdiutil({"attach", imagePath, "-noverify", "-noautoopen", "-nobrowse", "-noautofsck",
                  "-readonly", "-quiet", "-mountpoint", mountPoint},
                 nullptr)) {
    mountedPath = mountPoint;
    mountedByThisCall = true;
    return true;
  }
  ZevozoLogTo(logger, kLogError, kDiskImageUtilsComponent,
              "NOTE Failed to mount the package dmg. checking if already mounted...");
  // Cleared so that a failure below does not leave an old path behind. mountedByThisCall is not
  // written on those failures, so it means something only after a true result.
  mountedPath.clear();
  std::string listing;
  if (!runHdiutil({"info", "-plist"}, &listing)) {
    ZevozoLogTo(logger, kLogError, kDiskImageUtilsComponent,
                "Error Failed to find the already mounted location ....");
    return false;
  }
  const std::string found = listedMountPoint(listing, imagePath);
  if (found.empty()) return false;
  mountedPath = found;
  // Tells the caller that the mount was there before, so that it can leave detaching to whoever
  // made it.
  mountedByThisCall = false;
  return true;
}

bool DiskImageUtils::unmountDMG(const std::string& mountPoint, Logger* logger) {
  if (runHdiutil({"detach", mountPoint, "-quiet"}, nullptr)) return true;
  ZevozoLogTo(logger, kLogError, kDiskImageUtilsComponent, "Error Failed to unmount");
  return false;
}

}  // namespace zevozo
