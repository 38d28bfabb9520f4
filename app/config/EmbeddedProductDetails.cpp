/*
 * Finds the disk image that the running bundle came from and extracts the Base64 product details
 * stored with it, decoded on request. Control runs downwards: getEmbeddedData calls
 * readEmbeddedProductDetails, which first has getSelfDmgPath match the bundle to a mounted volume
 * and that volume to an image. The text then comes from the disk-image tool's records if they hold
 * it, and from the image file otherwise. No state is kept between calls. The path outputs are
 * filled before the text is read, so they can be set even when the result is false.
 */
#include "app/config/EmbeddedProductDetails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/Base64.h"
#include "core/ZevozoLog.h"
#include "platform/FdIo.h"
#include "platform/PlistReader.h"
#include "platform/RootPrefix.h"

namespace zzapp {

namespace {

constexpr const char* kEmbeddedProductDetailsComponent = "ApplicationContext";
constexpr size_t kTrailerBytes = 512;
// Each field is eight bytes wide, so the two cover bytes 216 to 231 and lie well inside the
// 512-byte trailer; indexing them needs no further bounds check.
constexpr size_t kPlistOffsetField = 216;
constexpr size_t kPlistLengthField = 224;

// Trailing slashes go first, so "/Volumes/App/Install.app/" gives "Install.app" and not an empty
// name. The loop keeps one character, so "/" gives "".
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// This compares characters, not path components: "/Volumes/App" is also a prefix of "/Volumes/App
// 2". Callers that mean a folder must end the prefix with a slash.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// stat follows symbolic links, so two different paths to one bundle compare equal. If either path
// cannot be examined, the answer is false.
bool sameDetailsFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

uint64_t bigEndian64(const unsigned char* p) {
  uint64_t v = 0;
  // Each step moves the earlier bytes up by eight bits, so the first byte ends up highest: six
  // zero bytes followed by 01 02 give 0x0102, which is 258.
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The image in the tool's records that is mounted at `volume`.
bool imageMountedAt(const std::string& plistText, const std::string& volume, std::string& path) {
  zzplatform::PlistValue root;
  if (plistText.empty() || !zzplatform::ParsePlist(plistText, &root)) return false;
  const zzplatform::PlistValue* images = root.find("images");
  if (!images || images->kind != zzplatform::PlistValue::kArray) return false;
  for (const zzplatform::PlistValue& image : images->array) {
    // An entry of an unexpected kind is skipped rather than ending the search, so one odd record
    // does not hide the image being looked for.
    if (image.kind != zzplatform::PlistValue::kDict) continue;
    const zzplatform::PlistValue* entities = image.find("system-entities");
    if (!entities || entities->kind != zzplatform::PlistValue::kArray) continue;
    for (const zzplatform::PlistValue& entity : entities->array) {
      if (entity.kind != zzplatform::PlistValue::kDict) continue;
      if (entity.getString("mount-point") == volume || entity.getString("dev-entry") == volume) {
        path = image.getString("image-path");
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool getSelfDmgPath(const std::string& sourcePath, const std::string& bundlePath,
                    DiskImageEnvironment& environment, std::string& dmgPath,
                    std::string& mountPoint) {
  std::string app = bundlePath;
  AppLog(zevozo::kLogTrace, kEmbeddedProductDetailsComponent,
         "getSelfDmgPath sourcePathValue: %s appPath: %s ", sourcePath.c_str(), app.c_str());
  // With source "/Volumes/App" and a bundle running from "/tmp/Install.app", the path searched for
  // becomes "/Volumes/App/Install.app".
  if (!sourcePath.empty()) app = sourcePath + "/" + lastComponent(bundlePath);

  const std::string volumesRoot = zzplatform::UnderRoot("/Volumes");
  const bool olderOs = environment.isOsOlderThan1012();
  dmgPath.clear();
  // Older systems match by path prefix, so a bundle outside the volumes folder could never match
  // and the search ends early. Newer ones compare file identity, so a path elsewhere may still
  // lead to the same file.
  if (!startsWith(app, volumesRoot) && olderOs) return false;

  std::vector<MountedVolume> volumes;
  if (!environment.listMountedVolumes(volumes)) return false;
  for (const MountedVolume& v : volumes) {
    if (!startsWith(v.path, volumesRoot + "/")) continue;
    // The closing slash keeps volume "/Volumes/App" from claiming a bundle in "/Volumes/App 2".
    std::string withSlash = v.path.back() == '/' ? v.path : v.path + "/";
    // The prefix form accepts a bundle at any depth in the volume; the identity form looks only at
    // the volume's top level.
    bool matches = olderOs ? startsWith(app, withSlash)
                           : sameDetailsFile(app, withSlash + lastComponent(app));
    if (!matches) continue;
    // The first matching volume decides: if it is not removable, later volumes are not tried.
    if (!v.removable) return false;
    mountPoint = v.path;
    std::string records;
    std::string image;
    // The volume path is passed as it was listed, without the added slash, because the records are
    // compared with it for exact equality.
    if (!environment.imageInfoPlist(records) || !imageMountedAt(records, v.path, image)) {
      return false;
    }
    dmgPath = image;
    return true;
  }
  return false;
}

bool readProductDetailsFromImage(const std::string& imagePath, std::string& base64Text) {
  errno = 0;
  // Non-blocking so that a FIFO planted at the path cannot stall the open.
  int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    AppLog(zevozo::kLogWarn, kEmbeddedProductDetailsComponent,
           "Unable to read DMG file from path: %s with errorCode [%d]", imagePath.c_str(), errno);
    return false;
  }
  struct stat st;
  std::vector<unsigned char> trailer(kTrailerBytes);
  // The order of these tests matters. The size test must precede the subtraction, which would wrap
  // round for a file shorter than the trailer. A file of 10000 bytes has its trailer read from
  // 9488.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) >= kTrailerBytes &&
            zzplatform::ReadFullyAt(fd, trailer.data(), kTrailerBytes,
                                    static_cast<uint64_t>(st.st_size) - kTrailerBytes);
  std::string plist;
  if (ok) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t offset = bigEndian64(&trailer[kPlistOffsetField]);
    const uint64_t length = bigEndian64(&trailer[kPlistLengthField]);
    // The length limit caps the allocation below. The end is tested by subtraction because offset
    // plus length could overflow, and testing the offset first keeps that subtraction from
    // wrapping. With size 1000, offset 900 and length 200, only 100 bytes remain, so the range is
    // refused.
    if (length > kMaxPropertyListBytes || offset > size || length > size - offset) {
      AppLog(zevozo::kLogWarn, kEmbeddedProductDetailsComponent,
             "Property list range outside the DMG file: %s", imagePath.c_str());
      ok = false;
    } else {
      plist.resize(length);
      // A zero length skips the read and still counts as success here; the key search below then
      // finds nothing and returns false.
      ok = length == 0 || zzplatform::ReadFullyAt(fd, plist.data(), length, offset);
    }
  }
  close(fd);
  if (!ok) return false;

  const std::string keyMarker = "<key>ProductDetails</key>";
  size_t key = plist.find(keyMarker);
  if (key == std::string::npos) return false;
  size_t open = plist.find("<string>", key + keyMarker.size());
  if (open == std::string::npos) return false;
  // Steps over the eight characters of "<string>". The text is cut out as it stands, with no
  // trimming of white space or decoding of entities.
  open += 8;
  size_t close = plist.find("</string>", open);
  if (close == std::string::npos) return false;
  base64Text = plist.substr(open, close - open);
  return true;
}

bool readEmbeddedProductDetails(const EmbeddedDataSource& source,
                                DiskImageEnvironment& environment, std::string& base64Text,
                                std::string& dmgPath, std::string& mountedVolumePath) {
  // The source path option counts only in the child; any other process searches from its own
  // bundle path.
  std::string sourcePath = source.isChild ? source.sourcePathOption : "";
  if (!getSelfDmgPath(sourcePath, source.bundlePath, environment, dmgPath, mountedVolumePath)) {
    AppLog(zevozo::kLogWarn, kEmbeddedProductDetailsComponent, "Unable to fetch mounted DMG path");
    return false;
  }
  AppLog(zevozo::kLogInfo, kEmbeddedProductDetailsComponent, "Mounted DMG path : %s",
         dmgPath.c_str());
  // What attach read from the image it unpacked counts; the image file itself,
  // in a folder its user controls, may have been replaced since.
  std::string records;
  zzplatform::PlistValue root;
  // Failing to get or parse the records is not an error here: control falls through to reading the
  // image file.
  if (environment.imageInfoPlist(records) && zzplatform::ParsePlist(records, &root)) {
    const zzplatform::PlistValue* images = root.find("images");
    for (size_t i = 0; images && images->kind == zzplatform::PlistValue::kArray &&
                       i < images->array.size();
         ++i) {
      const zzplatform::PlistValue& image = images->array[i];
      const zzplatform::PlistValue* details = image.find("image-product-details");
      if (image.getString("image-path") != dmgPath || !details ||
          details->kind != zzplatform::PlistValue::kString) {
        continue;
      }
      // An empty recorded text ends the lookup with false; the image file is not consulted as a
      // second choice.
      if (details->text.empty()) return false;
      base64Text = details->text;
      return true;
    }
  }
  return readProductDetailsFromImage(dmgPath, base64Text);
}

bool getEmbeddedData(const EmbeddedDataSource& source, DiskImageEnvironment& environment,
                     std::string& decoded, std::string& dmgPath, std::string& mountedVolumePath) {
  std::string text;
  if (!readEmbeddedProductDetails(source, environment, text, dmgPath, mountedVolumePath)) {
    return false;
  }
  if (text.empty()) {
    decoded.clear();
    return true;
  }
  std::vector<unsigned char> bytes;
  size_t length = 0;
  if (!zevozo::utilDecodeBase64Data(text.c_str(), static_cast<int32_t>(text.size()), &bytes,
                                    &length)) {
    return false;
  }
  // The length is given explicitly, so a zero byte in the decoded data does not cut the result
  // short.
  decoded.assign(reinterpret_cast<const char*>(bytes.data()), length);
  return true;
}

}  // namespace zzapp
