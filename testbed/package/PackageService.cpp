/*
 * Makes what a package service needs to answer an installer: two ready package folders, the
 * applications XML that points at their manifests, and the server script that serves both. Each
 * package builder gathers its files in memory, zips them into a temporary archive and hands that
 * to buildPackage, which copies it under its final name and writes the validation data and
 * manifest. The XML and script functions only build text, so the caller stores or passes on the
 * result.
 */
#include "testbed/package/PackageService.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <json/json.h>

#include "testbed/package/PackageBuilder.h"

namespace zztestbed {

namespace {

// An empty file counts as read and gives empty bytes; false means that the file could not be
// opened or that reading it failed.
bool readFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return static_cast<bool>(in) || in.eof();
}

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0644;
};

// A ZIP of plain files (deflated), each with its mode.
bool writeZip(const std::string& path, const std::vector<ZipEntry>& files) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [name, data, mode] : files) {
    zip_fileinfo info{};
    // The upper 16 bits hold the Unix mode, with 0100000 marking a regular file: 0644 becomes
    // 0100644, or 0x81A4, stored as 0x81A40000. Without it an unpacked executable would lose its
    // execute bit.
    info.external_fa = static_cast<uLong>(0100000 | (mode & 0777)) << 16;
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
      // No entry is open here, so the loop ends without closing one; zipClose below still has to
      // run to release the archive.
      ok = false;
      break;
    }
    if (!data.empty() &&
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) {
      ok = false;
    }
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

// One packageSets element with a single package, shared by every application in the XML. A
// manifestUrl that starts with "/" is written as given.
std::string package(const std::string& version, const std::string& manifestUrl, uint64_t size) {
  return "<packageSets><packageSet><packages><package><version>" + version +
         "</version><manifestUrl>" + manifestUrl + "</manifestUrl><assetSize>" +
         std::to_string(size) + "</assetSize></package></packages></packageSet></packageSets>";
}

}  // namespace

bool buildBootstrapPackage(const BootstrapPackageSpec& spec, const std::string& outFolder,
                           std::string& error) {
  std::string library;
  std::string signature;
  if (!readFile(spec.libraryFile, library) || !readFile(spec.libraryFile + ".sig", signature)) {
    error = "cannot read " + spec.libraryFile + " and its signature";
    return false;
  }
  // Flipping the lowest bit of the middle byte keeps the length and surely changes the content. It
  // happens before zipping, so the hashes in validation.xml match the altered archive and only the
  // library's signature disagrees.
  if (spec.tamperLibrary && !library.empty()) library[library.size() / 2] ^= 0x01;
  const std::string descriptor = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qpkx><name>RADOD</name>"
                                 "<version>" + spec.version + "</version></qpkx>\n";
  std::error_code ec;
  std::filesystem::create_directories(outFolder, ec);
  // The temporary name must differ from "RADOD.zip", because buildPackage copies the archive to
  // that name in this same folder.
  const std::string zipPath = outFolder + "/RADOD.zip.tmp";
  if (ec || !writeZip(zipPath, {{"Bootstrap/ZaruzREZ.dylib", library},
                                {"Bootstrap/ZaruzREZ.dylib.sig", signature},
                                {"Bootstrap/RADOD.qpkx", descriptor}})) {
    error = "cannot write the archive in " + outFolder;
    return false;
  }
  PackageSpec asset;
  asset.assetFile = zipPath;
  asset.assetName = "RADOD.zip";
  asset.assetType = "ZIP";
  asset.extractAction = true;
  asset.segmentSize = spec.segmentSize;
  const bool built = buildPackage(asset, outFolder, error);
  // Removed whether or not the build succeeded; the result of the removal does not affect what is
  // returned.
  std::filesystem::remove(zipPath, ec);
  return built;
}

bool buildLogCollectorPackage(const LogCollectorPackageSpec& spec, const std::string& outFolder,
                              std::string& error) {
  namespace fs = std::filesystem;
  const fs::path bundle(spec.bundleFolder);
  const std::string top = bundle.filename().string();
  std::vector<ZipEntry> files;
  std::error_code ec;
  // An error while opening or advancing ends the loop with ec set, which is checked after it.
  // Folders get no entry of their own; they exist only through the paths of their files.
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    ZipEntry entry;
    const std::string rel = it->path().lexically_relative(bundle).string();
    // Keeps the bundle's own folder in the archive: Contents/MacOS/tool is stored as "Log
    // Collector tool.app/Contents/MacOS/tool".
    entry.name = top + "/" + rel;
    entry.mode = static_cast<unsigned>(it->status().permissions()) & 0777;
    if (!readFile(it->path().string(), entry.data)) {
      error = "cannot read " + it->path().string();
      return false;
    }
    // Applies to each non-empty file under Contents/MacOS, in memory only, so the bundle on disk
    // stays as it was.
    if (spec.tamperExecutable && rel.rfind("Contents/MacOS/", 0) == 0 && !entry.data.empty())
      entry.data[entry.data.size() / 2] ^= 0x01;
    files.push_back(std::move(entry));
  }
  // A bundle without a single file is refused as well, rather than packed as an empty archive.
  if (ec || files.empty()) {
    error = "cannot list the bundle " + spec.bundleFolder;
    return false;
  }
  // Stored at the top of the archive, beside the bundle folder and not inside it, so the bundle's
  // contents stay as signed.
  if (!spec.scenario.empty()) files.push_back({"LogCollectorTool.scenario", spec.scenario, 0644});
  fs::create_directories(outFolder, ec);
  const std::string zipPath = outFolder + "/BFLCT.zip.tmp";
  if (ec || !writeZip(zipPath, files)) {
    error = "cannot write the archive in " + outFolder;
    return false;
  }
  PackageSpec asset;
  asset.assetFile = zipPath;
  asset.assetName = "BFLCT.zip";
  asset.assetType = "ZIP";
  asset.extractAction = true;
  asset.segmentSize = spec.segmentSize;
  const bool built = buildPackage(asset, outFolder, error);
  fs::remove(zipPath, ec);
  return built;
}

// The desktop application's version is written twice, on the application itself and in its
// package, both from applicationVersion.
std::string applicationsXml(const ApplicationsDocument& d) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<applications>";
  if (!d.secureBase.empty()) xml += "<cdn><secure>" + d.secureBase + "</secure></cdn>";
  xml += "<application><name>RADOD</name>" +
         package(d.bootstrapVersion, d.bootstrapManifestUrl, d.bootstrapSize) + "</application>";
  xml += "<application><name>Zadarizizo</name><version>" + d.applicationVersion +
         "</version><platform>" + d.applicationPlatform + "</platform>" +
         package(d.applicationVersion, d.applicationManifestUrl, d.applicationSize) +
         "</application>";
  if (d.logCollector) {
    // Version "1.0" and size 1000 are fixed here, not taken from the built package.
    xml += "<application><name>BFLCT</name>" + package("1.0", d.logCollectorManifestUrl, 1000) +
           "</application>";
  }
  return xml + "</applications>\n";
}

std::string packageServiceScript(const std::string& queryPath, const std::string& applicationsFile,
                                 const std::string& extraRoutes) {
  Json::Value query;
  query["path"] = queryPath;
  query["responses"][0]["body_file"] = applicationsFile;
  // Indexing builds nested arrays, so headers becomes [["Content-Type","application/xml"]], a list
  // of name and value pairs.
  query["responses"][0]["headers"][0][0] = "Content-Type";
  query["responses"][0]["headers"][0][1] = "application/xml";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  // extraRoutes is pasted in as raw text, so when not empty it must end with a comma to keep the
  // JSON valid. The "/" prefix matches every path and therefore stands last, after the more
  // specific routes.
  return "{\"routes\": [" + Json::writeString(writer, query) + "," + extraRoutes +
         "{\"path_prefix\": \"/\", \"responses\": [{\"body_from_path\": true, \"ranges\": true, "
         "\"etag\": \"\\\"v1\\\"\"}]}]}";
}

}  // namespace zztestbed
