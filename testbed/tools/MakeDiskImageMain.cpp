// zz-make-dmg: builds a disk image that the hdiutil stand-in attaches.
//
//   zz-make-dmg <source folder> <property list file | -> <image>
//
// The folder's contents become the volume's contents (links kept as links).
// The property list is stored byte for byte (it carries, for example, the
// "ProductDetails" of an installer image and the "VolumeName" used as the
// default mount point); "-" stores an empty dictionary. It must be a
// well-formed XML property list.

#include <cstdio>
#include <string>

#include "platform/DiskImageWriter.h"
#include "platform/PlistReader.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <source folder> <property list file | -> <image>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1], plistFile = argv[2], image = argv[3];

  std::string xml;
  if (plistFile == "-") {
    xml = zzplatform::WritePlist(zzplatform::PlistValue{zzplatform::PlistValue::kDict, "", {}, {}});
  } else {
    std::FILE* f = std::fopen(plistFile.c_str(), "rb");
    if (!f) {
      std::fprintf(stderr, "zz-make-dmg: cannot read %s\n", plistFile.c_str());
      return 1;
    }
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) xml.append(buf, n);
    std::fclose(f);
  }
  zzplatform::PlistValue parsed;
  std::string error;
  if (!zzplatform::ParsePlist(xml, &parsed, &error)) {
    std::fprintf(stderr, "zz-make-dmg: %s: %s\n", plistFile.c_str(), error.c_str());
    return 1;
  }

  zzplatform::DiskImageWriter writer;
  writer.setPropertyList(xml);
  if (!writer.addFolder(folder, &error) || !writer.writeTo(image, &error)) {
    std::fprintf(stderr, "zz-make-dmg: %s\n", error.c_str());
    return 1;
  }
  std::printf("created: %s\n", image.c_str());
  return 0;
}
