#pragma once
// An asset whose file is unpacked by its extract action.

#include "packages/AssetBase.h"

namespace zzpackages {

class CompressedAssetBase : public AssetBase {
 public:
  // 0 unpacked into the extraction destination, 2 failed.
  virtual int32_t extract() = 0;

 protected:
  using AssetBase::AssetBase;
};

}  // namespace zzpackages
