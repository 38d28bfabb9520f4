/*
 * Lays out an offline installer folder for tests and can pack it into a disk image. build checks
 * its input, copies the installer bundle and signs the copy if asked, then adds the library,
 * ApplicationInfo.xml and the product files; an online layout ends after the bundle. pack wraps a
 * folder with a property list, and buildImage runs build and then pack. The XML and JSON texts
 * come from functions that touch no files, so they can be had without a layout. Each step stops at
 * its first failure and leaves the reason in *error.
 */
#include "testbed/OfflineLayout.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/DiskImageWriter.h"
#include "platform/PlistReader.h"
#include "testbed/CodeSigner.h"
#include "testbed/TestPaths.h"

#ifndef ZZ_STAND_IN_APP_VERSION
#error "the build sets ZZ_STAND_IN_APP_VERSION"
#endif

namespace zztestbed {

namespace fs = std::filesystem;

namespace {

bool layoutFail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool writeText(const fs::path& path, const std::string& text, std::string* error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f || !f.write(text.data(), static_cast<std::streamsize>(text.size())) || !f.flush())
    return layoutFail(error, "cannot write " + path.string());
  return true;
}

std::string base64(const std::string& bytes) {
  if (bytes.empty()) return "";
  // Room for four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock
  // adds; the returned count leaves the NUL out.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return n > 0 ? std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n))
               : std::string();
}

// Works one character at a time, so the ampersand of an entity just written is not escaped again.
// Quotes pass through, which is enough for element content but not for attribute values.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A product name becomes a folder name below products/, so it must be a single path component:
// "Scan_2.0-a" passes, while "a/b", ".." and names with spaces do not.
bool plainProductName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string OfflineLayout::StandInSetupToolPath() { return BinaryDir() + "/testbed/setup/Setup"; }

std::string OfflineLayout::SetupToolFolder(const std::string& root) {
  return root + "/Library/Application Support/Zaruz/Dizov Ovovova Vazeda/ZXBox";
}

bool OfflineLayout::InstallStandInSetupTool(const std::string& root, std::string* error) {
  const std::string tool = StandInSetupToolPath();
  const fs::path folder = SetupToolFolder(root);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Copies Setup and then Setup.sig. Leaving at the first error keeps ec from being overwritten by
  // the next copy, so the message below tells the real cause.
  for (const char* suffix : {"", ".sig"}) {
    if (ec) break;
    fs::copy_file(tool + suffix, folder / (std::string("Setup") + suffix),
                  fs::copy_options::overwrite_existing, ec);
  }
  if (ec) return layoutFail(error, "cannot install the setup tool from " + tool + ": " + ec.message());
  return true;
}

std::string OfflineLayout::ProductsXml(const std::vector<OfflineLayoutProduct>& products) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Products>\n";
  for (const OfflineLayoutProduct& p : products) {
    // The driver path is relative to the folder of products.xml: a product "Scan" gets
    // "Scan/Driver.xml", which is where build writes it.
    xml += "  <Product>\n    <Name>" + xmlEscape(p.name) + "</Name>\n    <DriverXmlPath>" +
           xmlEscape(p.name) + "/Driver.xml</DriverXmlPath>\n  </Product>\n";
  }
  return xml + "</Products>\n";
}

// Carries the product's setupExitStatus as decimal text, so the wanted exit status travels inside
// the layout itself.
std::string OfflineLayout::DriverXml(const OfflineLayoutProduct& product) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Driver>\n  <ProductName>" +
         xmlEscape(product.name) + "</ProductName>\n  <StandInExitStatus>" +
         std::to_string(product.setupExitStatus) + "</StandInExitStatus>\n</Driver>\n";
}

std::string OfflineLayout::StandInLibraryPath() {
  return BinaryDir() + "/testbed/rez/ZaruzREZ.dylib";
}

std::string OfflineLayout::StandInDesktopAppVersion() { return ZZ_STAND_IN_APP_VERSION; }

// Decided by the architecture this code is compiled for, not by a check at run time.
std::string OfflineLayout::DefaultApplicationPlatform() {
#if defined(__aarch64__)
  return "macarm64";
#else
  return "osx10";
#endif
}

// Compact JSON on one line: "ZIZU" and "1.2" give {"prodcode":"ZIZU","version":"1.2"}.
std::string OfflineLayout::DesktopAppProductDetails(const std::string& prodCode,
                                                    const std::string& version) {
  Json::Value root(Json::objectValue);
  root["prodcode"] = prodCode;
  root["version"] = version;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, root);
}

std::string OfflineLayout::ApplicationInfoXml(const std::string& version,
                                              const std::string& platform) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application>\n  <name>VIVO</name>\n"
         "  <version>" +
         xmlEscape(version) + "</version>\n  <platform>" + xmlEscape(platform) +
         "</platform>\n</application>\n";
}

std::string OfflineLayout::PropertyList(const std::string& volumeName,
                                        const std::string& productDetailsJson) {
  zzplatform::PlistValue root;
  root.kind = zzplatform::PlistValue::kDict;
  zzplatform::PlistValue name;
  name.text = volumeName;
  zzplatform::PlistValue details;
  // The JSON is stored as base64 text, so a reader has to decode it before parsing.
  details.text = base64(productDetailsJson);
  root.dict["VolumeName"] = name;
  root.dict["ProductDetails"] = details;
  return zzplatform::WritePlist(root);
}

bool OfflineLayout::build(const OfflineLayoutOptions& options, const std::string& folder,
                          std::string* error) {
  std::error_code ec;
  if (options.installerBundle.empty() || !fs::is_directory(options.installerBundle, ec))
    return layoutFail(error, "the installer bundle is not a folder: " + options.installerBundle);
  const fs::path bundle = fs::path(options.installerBundle).lexically_normal();
  // A path that ends in a slash keeps it when normalized and then has an empty filename. For
  // "/a/Installer.app/" the parent path is "/a/Installer.app", whose filename is the wanted name.
  const fs::path bundleName =
      bundle.has_filename() ? bundle.filename() : bundle.parent_path().filename();
  if (bundleName.extension() != ".app")
    return layoutFail(error,
                      "the installer bundle's name must end in .app: " + options.installerBundle);
  const std::string library = options.library.empty() ? StandInLibraryPath() : options.library;
  // Checked before anything is written, so a missing library leaves the layout folder untouched.
  // An online layout carries no library and skips this.
  if (!options.online && !fs::is_regular_file(library, ec))
    return layoutFail(error, "no library at " + library);

  const fs::path root(folder);
  // A missing folder or an empty one will do; files left from an earlier layout would otherwise
  // mix with this one. A build that fails later may leave files behind, so trying again needs an
  // emptied folder.
  if (fs::exists(root, ec) && !fs::is_empty(root, ec))
    return layoutFail(error, "the layout folder is not empty: " + folder);
  fs::create_directories(root, ec);
  if (ec) return layoutFail(error, "cannot create " + folder + ": " + ec.message());
  for (const char* sub : {"packages", "resources", "products"}) {
    if (options.online) break;
    fs::create_directories(root / sub, ec);
    if (ec)
      return layoutFail(error, "cannot create " + (root / sub).string() + ": " + ec.message());
  }

  const fs::path installer = root / bundleName;
  // Symbolic links in the bundle are copied as links, not as the files they lead to.
  fs::copy(options.installerBundle, installer,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return layoutFail(error, "cannot copy the installer bundle: " + ec.message());
  if (options.signInstaller) {
    std::string why;
    // Signs the copy in the layout, so the caller's bundle is not changed. Signing has to follow
    // the copy because it writes the manifest and signature into the bundle.
    if (!SignCode(installer.string(), MakerSigningIdentity(), &why))
      return layoutFail(error, "cannot sign the installer bundle: " + why);
  }
  if (options.online) return true;

  const fs::path resources = root / "resources";
  fs::copy_file(library, resources / "ZaruzREZ.dylib", ec);
  // The library gets a fixed name whatever its source was called, and its signature is renamed to
  // match. A library without a ".sig" beside it is copied unsigned, which is no error.
  if (!ec && fs::exists(library + ".sig"))
    fs::copy_file(library + ".sig", resources / "ZaruzREZ.dylib.sig", ec);
  if (ec) return layoutFail(error, "cannot copy the library: " + ec.message());
  // Without a scenario no file is written. writeText has already set *error when it fails, so a
  // plain false is enough.
  if (!options.scenarioJson.empty() &&
      !writeText(resources / "ZaruzREZ.scenario.json", options.scenarioJson, error))
    return false;

  const std::string version =
      options.applicationVersion.empty() ? StandInDesktopAppVersion() : options.applicationVersion;
  const std::string platform = options.applicationPlatform.empty() ? DefaultApplicationPlatform()
                                                                   : options.applicationPlatform;
  if (!writeText(root / "packages/ApplicationInfo.xml", ApplicationInfoXml(version, platform),
                 error))
    return false;
  // With no products the products folder stays empty, without even a products.xml.
  if (options.products.empty()) return true;
  for (const OfflineLayoutProduct& p : options.products) {
    // Checked before the name is used in a path, and within the loop, so products ahead of a bad
    // one already have their files.
    if (!plainProductName(p.name)) return layoutFail(error, "not a plain product name: " + p.name);
    // Such a product gets neither folder nor Driver.xml, yet products.xml below still lists it,
    // with a driver path that leads nowhere.
    if (p.withoutDriver) continue;
    fs::create_directories(root / "products" / p.name, ec);
    if (ec) return layoutFail(error, "cannot create the folder of product " + p.name);
    if (!writeText(root / "products" / p.name / "Driver.xml", DriverXml(p), error)) return false;
  }
  return writeText(root / "products/products.xml", ProductsXml(options.products), error);
}

bool OfflineLayout::pack(const std::string& folder, const std::string& volumeName,
                         const std::string& productDetailsJson, const std::string& image,
                         std::string* error) {
  zzplatform::DiskImageWriter writer;
  writer.setPropertyList(PropertyList(volumeName, productDetailsJson));
  std::string why;
  // The second call runs only if the first succeeded, so the text in why belongs to the step that
  // failed.
  if (!writer.addFolder(folder, &why) || !writer.writeTo(image, &why))
    return layoutFail(error, why);
  return true;
}

bool OfflineLayout::buildImage(const OfflineLayoutOptions& options, const std::string& folder,
                               const std::string& image, std::string* error) {
  if (!build(options, folder, error)) return false;
  // The same fallback as in build, so the default product details name the version that an offline
  // layout has in ApplicationInfo.xml.
  const std::string version =
      options.applicationVersion.empty() ? StandInDesktopAppVersion() : options.applicationVersion;
  const std::string details = options.productDetailsJson.empty()
                                  ? DesktopAppProductDetails("ZIZU", version)
                                  : options.productDetailsJson;
  return pack(folder, options.volumeName, details, image, error);
}

}  // namespace zztestbed
