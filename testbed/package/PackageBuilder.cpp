/*
 * Turns one real file into a package folder. The asset is copied in first, validation.xml is then
 * hashed from that copy, and the manifest comes last with the copy's size, so all three describe
 * the same bytes. When the folder, copy, hash or manifest step fails, the result is false with a
 * message in error, and what earlier steps wrote stays in the folder.
 */
#include "testbed/package/PackageBuilder.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "packages/MD5Validator.h"
#include "packages/SHA256Validator.h"

namespace zztestbed {

// The prefix stands straight before a slash: "/pkg" with "a.zip" gives "/pkg/a.zip", and an empty
// prefix gives "/a.zip". Texts go in unescaped, so they must already be fit for XML.
std::string packageManifest(const PackageSpec& spec, uint64_t assetSize) {
  std::string actions;
  if (spec.extractAction) {
    actions = "<actions><action><name>extract</name><type>unpack</type><sequence_no>1</sequence_no>"
              "</action></actions>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest><version>1.0</version><asset_list>"
         "<asset><asset_type>" + spec.assetType + "</asset_type>"
         "<validation_data_rel_url>" + spec.urlPrefix + "/validation.xml</validation_data_rel_url>"
         "<asset_rel_path>" + spec.urlPrefix + "/" + spec.assetName + "</asset_rel_path>"
         "<sequence_no>1</sequence_no><asset_size>" + std::to_string(assetSize) +
         "</asset_size>" + actions + "</asset></asset_list></manifest>\n";
}

bool buildPackage(const PackageSpec& spec, const std::string& outFolder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(outFolder, ec);
  if (ec) {
    error = "cannot make " + outFolder + ": " + ec.message();
    return false;
  }
  const std::string asset = outFolder + "/" + spec.assetName;
  // Overwriting lets a package be rebuilt in the same folder. The source must be a different file
  // from the target, or the copy fails.
  std::filesystem::copy_file(spec.assetFile, asset,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "cannot copy " + spec.assetFile + ": " + ec.message();
    return false;
  }
  std::unique_ptr<zzpackages::ValidatorBase> validator;
  // Only "TYPE1" selects MD5; every other value selects SHA-256.
  if (spec.algorithm == "TYPE1") {
    validator = std::make_unique<zzpackages::MD5Validator>();
  } else {
    validator = std::make_unique<zzpackages::SHA256Validator>();
  }
  if (!validator->createSignatureFile(asset, outFolder + "/validation.xml", spec.segmentSize)) {
    error = "cannot write the validation data of " + asset;
    return false;
  }
  const uint64_t size = std::filesystem::file_size(asset, ec);
  std::ofstream manifest(outFolder + "/manifest.xml", std::ios::trunc);
  manifest << packageManifest(spec, size);
  if (!manifest) {
    error = "cannot write the manifest";
    return false;
  }
  return true;
}

}  // namespace zztestbed
