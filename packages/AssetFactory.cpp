/*
 * Picks the asset class from the asset_type text, which has to match exactly, and hands back the
 * object only once its own initialize has accepted the same XML. A failure at any step gives null,
 * and the half-built asset is destroyed with its unique_ptr.
 */
#include "packages/AssetFactory.h"

#include "core/XMLParser.h"
#include "packages/DMGAsset.h"
#include "packages/PDMLogger.h"
#include "packages/ZIPAsset.h"

namespace zzpackages {

std::unique_ptr<AssetBase> AssetFactory::createAsset(const std::string& assetXml,
                                                     const std::string& assetBaseUrl) {
  std::string type;
  {
    zevozo::XMLParser xml;
    if (!xml.initWithXMLString(assetXml) || !xml.stringValueForXQuery("//asset/asset_type", type)) {
      return nullptr;
    }
  }
  std::unique_ptr<AssetBase> asset;
  if (type == "BINARY") {
    asset = std::make_unique<BinaryAsset>();
  } else if (type == "ZIP") {
    asset = std::make_unique<ZIPAsset>();
  } else if (type == "DMG") {
    asset = std::make_unique<DMGAsset>();
  } else {
    PDMLog(zevozo::kLogWarn, "AssetFactory", "The type %s does not correspond to any asset type",
           type.c_str());
    return nullptr;
  }
  // Has to come before initialize, which builds the relative validation and asset URLs from it.
  asset->setAssetBaseUrl(assetBaseUrl);
  if (!asset->initialize(assetXml)) {
    PDMLog(zevozo::kLogWarn, "AssetFactory", "The asset initialization failed");
    return nullptr;
  }
  return asset;
}

}  // namespace zzpackages
