#pragma once
// ZIPAsset: a ZIP archive, unpacked whole into the extraction destination.

#include "packages/CompressedAssetBase.h"

namespace zzpackages {

class ZIPAsset : public CompressedAssetBase {
 public:
  ZIPAsset() : CompressedAssetBase(ASSET_KIND_ZIP) {}
  // Up to three attempts; 0 unpacked (or unpacked before), 2 failed.
  int32_t extract() override;
  virtual uint64_t extractedEntryCount() const { return 0; }

 private:
  bool extracted_ = false;
  uint64_t reserved_ = 0;
};

}  // namespace zzpackages
