#pragma once
// AssetBase: the one asset of a package manifest, read from its `asset`
// element (kind, validation data URL, asset URL, sequence number, size and the
// actions), with its local paths once downloaded and its actions to run.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "packages/ActionBase.h"
#include "packages/ActionFactory.h"

namespace zzpackages {

enum AssetKind : int32_t { ASSET_KIND_BINARY = 2, ASSET_KIND_DMG = 3, ASSET_KIND_ZIP = 4 };

// The three texts of the rewrite of absolute asset URLs on the maker's hosts:
// the package CDN's host name, its host label (label + "s" is its TLS host) and
// the staging file server's host name. Empty by default: nothing is rewritten.
struct AssetUrlRewrite {
  std::string cdnHost;
  std::string cdnHostLabel;
  std::string stagingHost;
};
void setAssetUrlRewrite(const AssetUrlRewrite& rewrite);
// The rewrite of one absolute asset URL. Only the scheme and the host change:
// a plain-scheme URL on the CDN host gets the TLS scheme and the TLS host label,
// one on the staging host the TLS scheme; anything else stays as it is.
std::string rewriteAssetUrl(const std::string& url);

class AssetBase {
 public:
  virtual ~AssetBase() = default;
  AssetBase(const AssetBase&) = delete;
  AssetBase& operator=(const AssetBase&) = delete;

  virtual int32_t getSequenceNumber() const { return sequenceNumber_; }
  virtual std::string getAssetPath() const { return assetPath_; }
  virtual std::string getValidationUrl() const { return validationUrl_; }
  virtual bool initialize(const std::string& assetXml);
  virtual std::string getLocalFilePath() const { return localFilePath_; }
  virtual void setPaths(const std::string& localFilePath, const std::string& extractionDestination);
  // Runs the actions from where the last call stopped: 0 all done, 1 an action
  // is not finished (call again), 2 an action failed. `kind` and `result` tell
  // about the last action run; untouched without actions.
  virtual int32_t executeActions(int32_t& kind, const void*& result);

  uint64_t getAssetSize() const { return assetSize_; }
  int32_t kind() const { return kind_; }
  void setAssetBaseUrl(const std::string& url) { assetBaseUrl_ = url; }
  const std::string& extractionDestination() const { return extractionDestination_; }
  size_t actionCount() const { return actions_.size(); }

 protected:
  explicit AssetBase(int32_t kind) : kind_(kind) {}

 private:
  int32_t sequenceNumber_ = 0;
  std::map<int32_t, std::unique_ptr<ActionBase>> actions_;
  std::map<int32_t, std::unique_ptr<ActionBase>>::iterator position_;
  bool running_ = false;
  int32_t kind_;
  std::string assetBaseUrl_;
  std::string assetPath_;
  std::string validationUrl_;
  uint64_t assetSize_ = 0;
  ActionFactory actionFactory_;
  std::string localFilePath_;
  std::string extractionDestination_;
};

class BinaryAsset : public AssetBase {
 public:
  BinaryAsset() : AssetBase(ASSET_KIND_BINARY) {}
};

}  // namespace zzpackages
