// zz-make-package: lays out a package folder (manifest.xml, validation.xml and
// the asset) for the package service stand-in.
//
//   zz-make-package --asset FILE --out FOLDER [--name NAME] [--type BINARY|ZIP|DMG]
//                   [--algorithm TYPE1|TYPE2] [--segment-size N] [--extract] [--prefix /path]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testbed/package/PackageBuilder.h"

int main(int argc, char** argv) {
  zztestbed::PackageSpec spec;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. The next argument is
    // taken as it stands: "--name --extract" names the asset "--extract" and leaves extraction
    // off. With nothing left to take, it ends the program with status 2 from inside the lambda.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zz-make-package: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--asset") spec.assetFile = value("--asset");
    else if (arg == "--out") out = value("--out");
    else if (arg == "--name") spec.assetName = value("--name");
    else if (arg == "--type") spec.assetType = value("--type");
    else if (arg == "--algorithm") spec.algorithm = value("--algorithm");
    else if (arg == "--segment-size") spec.segmentSize = static_cast<uint32_t>(std::strtoul(value("--segment-size"), nullptr, 10));
    else if (arg == "--extract") spec.extractAction = true;
    else if (arg == "--prefix") spec.urlPrefix = value("--prefix");
    else {
      std::fprintf(stderr, "zz-make-package: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  // Checked after the loop so that options may come in any order; an empty value counts as
  // missing.
  if (spec.assetFile.empty() || out.empty()) {
    std::fprintf(stderr, "usage: zz-make-package --asset FILE --out FOLDER [--name NAME] "
                         "[--type BINARY|ZIP|DMG] [--algorithm TYPE1|TYPE2] [--segment-size N] "
                         "[--extract] [--prefix /path]\n");
    return 2;
  }
  // Without --name the asset takes the last component of its path: "build/app.zip" gives
  // "app.zip", and a path with no slash is used whole.
  if (spec.assetName.empty()) {
    const char* slash = std::strrchr(spec.assetFile.c_str(), '/');
    spec.assetName = slash ? slash + 1 : spec.assetFile;
  }
  std::string error;
  // A failed build exits with 1, keeping 2 for command line mistakes.
  if (!zztestbed::buildPackage(spec, out, error)) {
    std::fprintf(stderr, "zz-make-package: %s\n", error.c_str());
    return 1;
  }
  // Standard output carries only the folder, since every message goes to standard error.
  std::printf("%s\n", out.c_str());
  return 0;
}
