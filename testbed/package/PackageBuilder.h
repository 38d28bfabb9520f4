#pragma once
// The package service stand-in's packager: lays out one package folder from a
// real file, as the package hosts serve it:
//   <out>/manifest.xml      one asset (type, relative paths, sequence number, size, actions)
//   <out>/validation.xml    per-segment hashes of the asset
//   <out>/<assetName>       the asset itself
// Served by the scripted server (body_from_path with ranges), the manifest's
// relative paths resolve against the manifest's own URL.

#include <cstdint>
#include <string>

namespace zztestbed {

struct PackageSpec {
  std::string assetFile;                // the file to publish
  std::string assetName;                // its name in the package folder
  std::string assetType = "BINARY";     // "BINARY", "ZIP" or "DMG"
  std::string algorithm = "TYPE2";      // "TYPE1" MD5 or "TYPE2" SHA-256
  uint32_t segmentSize = 0x10000;
  bool extractAction = false;           // one "extract" action
  std::string urlPrefix;                // prepended to the relative paths ("/pkg")
};

// Writes the package into `outFolder` (made when missing). False with `error`.
bool buildPackage(const PackageSpec& spec, const std::string& outFolder, std::string& error);

// The manifest text of a package (for modes that take it as text).
std::string packageManifest(const PackageSpec& spec, uint64_t assetSize);

}  // namespace zztestbed
