#pragma once
// DMGAsset: a disk image, attached read-only at a fresh private folder, its
// tree copied into the extraction destination, detached when the asset goes.

#include <string>

#include "packages/CompressedAssetBase.h"

namespace zzpackages {

class DMGAsset : public CompressedAssetBase {
 public:
  DMGAsset() : CompressedAssetBase(ASSET_KIND_DMG) {}
  ~DMGAsset() override;
  // 0 copied, 2 failed.
  int32_t extract() override;

 private:
  bool mounted_ = false;
  bool mountedHere_ = true;
  std::string mountedPath_;
};

}  // namespace zzpackages
