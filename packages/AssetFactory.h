#pragma once
// AssetFactory: the asset an `asset` element describes ("BINARY", "ZIP", "DMG").

#include <memory>
#include <string>

#include "packages/AssetBase.h"

namespace zzpackages {

class AssetFactory {
 public:
  virtual ~AssetFactory() = default;
  // Initialised asset, or null when the XML does not parse, the type is
  // missing or unknown, or the description breaks a rule.
  virtual std::unique_ptr<AssetBase> createAsset(const std::string& assetXml,
                                                 const std::string& assetBaseUrl);
};

}  // namespace zzpackages
