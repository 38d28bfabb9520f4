#include "core/DiskImageUtils.h"

#include <filesystem>
#include <vector>

#include "core/Logger.h"
#include "core/ZevozoLog.h"
#include "platform/HdiutilCommand.h"
#include "platform/PlistReader.h"
#include "platform/ToolRunner.h"

namespace zevozo {

namespace {

// These log as the file helpers they belong with.
constexpr const char* kComponent = "FileUtils";

bool runHdiutil(const std::vector<std::string>& args, zzplatform::ToolResult* result) {
  std::vector<std::string> argv{zzplatform::HdiutilToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return zzplatform::RunTool(argv, result) == zzplatform::kToolRunOk && !result->timedOut &&
         result->termSignal == 0 && result->exitStatus == 0;
}

// Absolute, with "." and ".." and links resolved as far as the path exists.
std::string standardisedPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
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
      if (mountPoint && mountPoint->kind == PlistValue::kString) return mountPoint->text;
    }
    return "";
  }
  return "";
}

}  // namespace

bool DiskImageUtils::mountDMG(const std::string& imagePath, const std::string& mountPoint,
                              std::string& mountedPath, int /*unused*/, bool& mountedByThisCall,
                              Logger* logger) {
  zzplatform::ToolResult result;
  if (runHdiutil({"attach", imagePath, "-noverify", "-noautoopen", "-nobrowse", "-noautofsck",
                  "-readonly", "-quiet", "-mountpoint", mountPoint},
                 &result)) {
    mountedPath = mountPoint;
    mountedByThisCall = true;
    return true;
  }
  ZevozoLogTo(logger, kLogError, kComponent,
              "NOTE Failed to mount the package dmg. checking if already mounted...");
  mountedPath.clear();
  if (!runHdiutil({"info", "-plist"}, &result)) {
    ZevozoLogTo(logger, kLogError, kComponent,
                "Error Failed to find the already mounted location ....");
    return false;
  }
  const std::string found = listedMountPoint(result.output, imagePath);
  if (found.empty()) return false;
  mountedPath = found;
  mountedByThisCall = false;
  return true;
}

bool DiskImageUtils::unmountDMG(const std::string& mountPoint, Logger* logger) {
  zzplatform::ToolResult result;
  if (runHdiutil({"detach", mountPoint, "-quiet"}, &result)) return true;
  ZevozoLogTo(logger, kLogError, kComponent, "Error Failed to unmount");
  return false;
}

}  // namespace zevozo
