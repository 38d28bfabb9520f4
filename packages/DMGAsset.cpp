/*
 * Attaches the disk image under a UUID-named path in the temporary folder and copies its tree out.
 * The attachment is kept in mounted_ and mountedPath_, so a repeated extract copies from the same
 * mount, and it lasts until the destructor, even when the copy fails.
 */
#include "packages/DMGAsset.h"

#include <sys/stat.h>

#include "core/FileUtils.h"
#include "core/StringUtils.h"
#include "packages/CopyFolder.h"
#include "packages/PDMLogger.h"

namespace zzpackages {

DMGAsset::~DMGAsset() {
  if (mounted_) FileUtils::unmountDMG(mountedPath_);
}

int32_t DMGAsset::extract() {
  std::string mountPoint, uuid;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, mountPoint) ||
      !zevozo::StringUtils::generateUUIDString(uuid) ||
      !FileUtils::appendPathComponent(mountPoint, uuid)) {
    PDMLog(zevozo::kLogError, "DMGAsset", "No place to attach %s", getLocalFilePath().c_str());
    return ACTION_FAILED;
  }
  if (!mounted_) {
    mounted_ = FileUtils::mountDMG(getLocalFilePath(), mountPoint, mountedPath_, 0, mountedHere_);
  }
  if (!mounted_) return ACTION_FAILED;
  return copyFolderWithRetries(mountedPath_, extractionDestination(), false) ? ACTION_DONE
                                                                            : ACTION_FAILED;
}

}  // namespace zzpackages
