#pragma once
// The package service stand-in, played by the scripted HTTP server
// (testbed/http/scripted_server.py):
// - the applications query ("<queryPath>?name=...") answers an applications
//   XML (applicationsXml); the server's request log records each query;
// - the bootstrap package "RADOD" is a package folder laid out by the
//   packager (buildBootstrapPackage) and served with ranges from the
//   server's root.
//
// RADOD's asset is a ZIP unpacked by its extract action:
//   Bootstrap/ZaruzREZ.dylib       the product-install library as given
//   Bootstrap/ZaruzREZ.dylib.sig   its signature
//   Bootstrap/RADOD.qpkx           the package's descriptor (names the version)
// so the installer finds the library beside the package's one ".qpkx" file.

#include <cstdint>
#include <string>

namespace zztestbed {

struct BootstrapPackageSpec {
  std::string libraryFile;       // the signed library; "<file>.sig" beside it
  std::string version;           // written into the descriptor
  bool tamperLibrary = false;    // one byte of the library changed after signing
  uint32_t segmentSize = 0x10000;
};

// Writes the package (manifest.xml, validation.xml, RADOD.zip) into
// `outFolder`, made when missing. False with `error`.
bool buildBootstrapPackage(const BootstrapPackageSpec& spec, const std::string& outFolder,
                           std::string& error);

// The log collector's package "BFLCT": a ZIP unpacked by its extract action
// into the folder the installer downloads it to:
//   Log Collector tool.app/...      the signed bundle as given (file modes kept)
//   LogCollectorTool.scenario       the tool's scenario, when one is given
// (the stand-in tool's bundle and scenario: testbed/lct/README.md).
struct LogCollectorPackageSpec {
  std::string bundleFolder;           // a signed "Log Collector tool.app"
  std::string scenario;               // the scenario's text; "" leaves it out
  bool tamperExecutable = false;      // one byte of the executable changed after signing
  uint32_t segmentSize = 0x10000;
};

// Writes the package (manifest.xml, validation.xml, BFLCT.zip) into
// `outFolder`, made when missing. False with `error`.
bool buildLogCollectorPackage(const LogCollectorPackageSpec& spec, const std::string& outFolder,
                              std::string& error);

struct ApplicationsDocument {
  std::string secureBase;              // cdn/secure; "" leaves the cdn element out
  std::string bootstrapVersion;
  std::string bootstrapManifestUrl;    // may start with "/" (relative to secureBase)
  std::string applicationVersion;
  std::string applicationPlatform = "osx10";
  std::string applicationManifestUrl = "/Zadarizizo/manifest.xml";
  uint64_t bootstrapSize = 0;          // assetSize of the RADOD package
  uint64_t applicationSize = 0;        // assetSize of the desktop application
  bool logCollector = false;           // a third application "BFLCT"
  std::string logCollectorManifestUrl = "/BFLCT/manifest.xml";
};

// The package service's answer for the document.
std::string applicationsXml(const ApplicationsDocument& document);

// A server script: `queryPath` answers the file `applicationsFile` (read
// again whenever it changes); `extraRoutes` (JSON route objects, each
// followed by a comma) come next; every other path is served from the
// server's root with ranges.
std::string packageServiceScript(const std::string& queryPath, const std::string& applicationsFile,
                                 const std::string& extraRoutes = "");

}  // namespace zztestbed
