#pragma once
// The product details embedded in the installer's disk image: a Base64 JSON
// text behind the key "ProductDetails" of the image's XML property list, which
// the image's 512-byte trailer locates (big-endian u64 offset at byte 216 and
// length at byte 224 of the trailer).
//
// The application context wraps these as its members; they log with the
// component "ApplicationContext".
//
// Contract:
// - getSelfDmgPath: finds the mounted image that holds the running bundle (or,
//   with a source path, the bundle of the same name directly under it): the
//   first volume under <root>/Volumes whose "<volume>/<bundle name>" is the
//   same file (device and inode) as the bundle. That volume must be
//   removable, and the disk-image tool's records must name the image mounted
//   there (mount point or dev-entry). dmgPath is "" whenever the result is
//   false; mountPoint is set once a removable volume matched.
// - readEmbeddedProductDetails: the image is opened read-only and must be a
//   regular file; the property list's range must lie inside the file and be
//   at most kMaxPropertyListBytes, or there is no embedded data. The output is
//   the text between the first "<string>" after the first
//   "<key>ProductDetails</key>" and the next "</string>" (may be empty).
// - getEmbeddedData: that text Base64-decoded; an empty text gives an empty
//   result (true). False when the text is missing or does not decode.

#include <cstdint>
#include <string>

#include "app/ports/DiskImageEnvironmentPort.h"

namespace zzapp {

constexpr uint64_t kMaxPropertyListBytes = 16u * 1024u * 1024u;

// What the lookup starts from: whether this process is the elevated child,
// the child's --sourcePath= value, and the running bundle's path.
struct EmbeddedDataSource {
  bool isChild = false;
  std::string sourcePathOption;
  std::string bundlePath;
};

bool getSelfDmgPath(const std::string& sourcePath, const std::string& bundlePath,
                    DiskImageEnvironment& environment, std::string& dmgPath,
                    std::string& mountPoint);

// Reads the Base64 text out of a disk-image file (no volume look-up).
bool readProductDetailsFromImage(const std::string& imagePath, std::string& base64Text);

bool readEmbeddedProductDetails(const EmbeddedDataSource& source,
                                DiskImageEnvironment& environment, std::string& base64Text,
                                std::string& dmgPath, std::string& mountedVolumePath);

bool getEmbeddedData(const EmbeddedDataSource& source, DiskImageEnvironment& environment,
                     std::string& decoded, std::string& dmgPath, std::string& mountedVolumePath);

}  // namespace zzapp
