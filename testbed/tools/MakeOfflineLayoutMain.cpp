// zz-make-layout: builds the offline layout of a desktop-application-only
// installer around an installer bundle and packs it into a disk image (see
// testbed/OfflineLayout.h).
//
//   zz-make-layout --installer <X.app> [--library FILE] [--scenario FILE]
//                  [--app-version V] [--platform P] [--prodcode CODE]
//                  [--product-details FILE] [--volume-name NAME] [--sign-installer]
//                  [--product NAME[=STATUS]]... [--online] <layout folder> [<image>]
//
// --online builds the online layout: the installer bundle alone.
// Without an image only the folder is built. --product-details names a file
// holding the product details JSON (else {"prodcode": CODE, "version": V} with
// CODE "ZIZU"). Each --product adds a carried product whose stand-in setup
// tool run exits with STATUS (default 0). Exit status 0 on success, 1 on
// failure, 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/OfflineLayout.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zz-make-layout --installer <X.app> [--library FILE] [--scenario FILE]\n"
               "         [--app-version V] [--platform P] [--prodcode CODE]\n"
               "         [--product-details FILE] [--volume-name NAME] [--sign-installer]\n"
               "         [--product NAME[=STATUS]]... [--online] <layout folder> [<image>]\n");
  return 2;
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return static_cast<bool>(f) || f.eof();
}

}  // namespace

int main(int argc, char** argv) {
  zztestbed::OfflineLayoutOptions options;
  std::string prodCode = "ZIZU";
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sign-installer") {
      options.signInstaller = true;
      continue;
    }
    if (a == "--online") {
      options.online = true;
      continue;
    }
    const bool takesValue = a == "--installer" || a == "--library" || a == "--scenario" ||
                            a == "--app-version" || a == "--platform" || a == "--prodcode" ||
                            a == "--product-details" || a == "--volume-name" ||
                            a == "--product";
    if (!takesValue) {
      if (a.size() > 1 && a[0] == '-') {
        std::fprintf(stderr, "zz-make-layout: unknown option %s\n", a.c_str());
        return usage();
      }
      positional.push_back(a);
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zz-make-layout: missing value after %s\n", a.c_str());
      return usage();
    }
    const std::string v = argv[++i];
    if (a == "--installer") options.installerBundle = v;
    if (a == "--library") options.library = v;
    if (a == "--app-version") options.applicationVersion = v;
    if (a == "--platform") options.applicationPlatform = v;
    if (a == "--prodcode") prodCode = v;
    if (a == "--volume-name") options.volumeName = v;
    if (a == "--product") {
      zztestbed::OfflineLayoutProduct product;
      const size_t eq = v.find('=');
      product.name = v.substr(0, eq);
      if (eq != std::string::npos) product.setupExitStatus = std::atoi(v.c_str() + eq + 1);
      options.products.push_back(product);
    }
    if ((a == "--scenario" && !readFile(v, &options.scenarioJson)) ||
        (a == "--product-details" && !readFile(v, &options.productDetailsJson))) {
      std::fprintf(stderr, "zz-make-layout: cannot read %s\n", v.c_str());
      return 1;
    }
  }
  if (options.installerBundle.empty() || positional.empty() || positional.size() > 2)
    return usage();
  if (options.productDetailsJson.empty()) {
    const std::string version = options.applicationVersion.empty()
                                    ? zztestbed::OfflineLayout::StandInDesktopAppVersion()
                                    : options.applicationVersion;
    options.productDetailsJson =
        zztestbed::OfflineLayout::DesktopAppProductDetails(prodCode, version);
  }

  std::string error;
  const bool ok =
      positional.size() == 1
          ? zztestbed::OfflineLayout::build(options, positional[0], &error)
          : zztestbed::OfflineLayout::buildImage(options, positional[0], positional[1], &error);
  if (!ok) {
    std::fprintf(stderr, "zz-make-layout: %s\n", error.c_str());
    return 1;
  }
  std::printf("layout: %s\n", positional[0].c_str());
  if (positional.size() == 2) std::printf("image: %s\n", positional[1].c_str());
  return 0;
}
