#pragma once
// Builds the offline (ESD) layout of a desktop-application-only installer, or
// the online one (the installer alone), and packs it into a disk image of the
// project's own format:
//
//   <layout>/Install.app/...                   the installer bundle (copied, links kept)
//   <layout>/packages/ApplicationInfo.xml      <application><version/><platform/></application>
//   <layout>/resources/ZaruzREZ.dylib (+ .sig) the signed product-install library
//   <layout>/resources/ZaruzREZ.scenario.json  the stand-in library's scenario (optional)
//   <layout>/products/                          empty, or the products it carries:
//   <layout>/products/products.xml              <Products><Product><Name/><DriverXmlPath/>...
//   <layout>/products/<name>/Driver.xml         one per product (the setup tool's input)
//
// The image's property list carries "VolumeName" (where the hdiutil stand-in
// attaches it: <root>/Volumes/<name>) and "ProductDetails": the product
// details JSON, Base64-encoded, which decides that the run installs only the
// desktop application (prodcode "ZIZU" or "ZODU", or ignoreProductInstall).

#include <string>
#include <vector>

namespace zztestbed {

// A product an offline layout carries, installed by the per-product setup
// tool (the stand-in: testbed/setup/SetupMain.c).
struct OfflineLayoutProduct {
  std::string name;         // a plain file name: letters, digits, ".", "_", "-"
  int setupExitStatus = 0;  // what the stand-in setup tool exits with for it
  bool withoutDriver = false;  // listed in products.xml, but no Driver.xml
};

struct OfflineLayoutOptions {
  std::string installerBundle;      // required: the installer's bundle folder ("X.app")
  std::string library;              // "": StandInLibraryPath(); its ".sig" is copied when present
  std::string scenarioJson;         // written as resources/ZaruzREZ.scenario.json when not empty
  std::string applicationVersion;   // "": the stand-in desktop application's version
  std::string applicationPlatform;  // "": DefaultApplicationPlatform()
  std::string productDetailsJson;   // "": DesktopAppProductDetails("ZIZU", version)
  std::string volumeName = "Zadarizizo Installer";
  bool signInstaller = false;  // sign the copied bundle with the test CA's maker identity
  // The installer alone (an online install's image: packages/, resources/
  // and products/ are left out, so the run fetches what it needs); the
  // library, scenario, application and product options are then unused.
  bool online = false;
  std::vector<OfflineLayoutProduct> products;  // none: products/ stays empty
};

class OfflineLayout {
 public:
  // The signed stand-in library of this build tree.
  static std::string StandInLibraryPath();
  // CFBundleShortVersionString of the stand-in desktop application.
  static std::string StandInDesktopAppVersion();
  // "macarm64" on 64-bit ARM (what the installer demands there), else "osx10".
  static std::string DefaultApplicationPlatform();

  // {"prodcode": prodCode, "version": version}
  static std::string DesktopAppProductDetails(const std::string& prodCode,
                                              const std::string& version);
  static std::string ApplicationInfoXml(const std::string& version, const std::string& platform);
  // The image's property list; the details are Base64-encoded into it.
  static std::string PropertyList(const std::string& volumeName,
                                  const std::string& productDetailsJson);

  // The signed stand-in setup tool of this build tree ("Setup", with "Setup.sig").
  static std::string StandInSetupToolPath();
  // Where the installer finds the setup tool under a machine's root (folder
  // kind 35 + "ZXBox").
  static std::string SetupToolFolder(const std::string& root);
  // Puts the signed stand-in setup tool there, as the desktop-common files of
  // an earlier install would have. False with a one-line *error.
  static bool InstallStandInSetupTool(const std::string& root, std::string* error = nullptr);
  // products.xml naming products/<name>/Driver.xml for each product.
  static std::string ProductsXml(const std::vector<OfflineLayoutProduct>& products);
  // The driver XML of a product, carrying the stand-in tool's exit status.
  static std::string DriverXml(const OfflineLayoutProduct& product);

  // Builds the layout in folder, which must be missing or empty. False with a
  // one-line *error; what was made is left for the caller to inspect.
  static bool build(const OfflineLayoutOptions& options, const std::string& folder,
                    std::string* error = nullptr);
  // Packs a layout folder into an image (written through a temporary file).
  static bool pack(const std::string& folder, const std::string& volumeName,
                   const std::string& productDetailsJson, const std::string& image,
                   std::string* error = nullptr);
  // build, then pack with the options' volume name and product details.
  static bool buildImage(const OfflineLayoutOptions& options, const std::string& folder,
                         const std::string& image, std::string* error = nullptr);
};

}  // namespace zztestbed
