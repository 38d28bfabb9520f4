// Finding the installer's own disk image and reading the product details out
// of its property list.

#include "app/config/EmbeddedProductDetails.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SystemDiskImageEnvironment.h"
#include "app/tests/support/FakeDiskImageEnvironment.h"
#include "core/tests/support/LogCapture.h"
#include "platform/AttachRecordStore.h"
#include "platform/HdiutilCommand.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzapp::EmbeddedDataSource;
using zzapp::MountedVolume;
using zzapp::testing::FakeDiskImageEnvironment;
using zztest::TempRoot;

std::string bigEndian(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// payload + plist + trailer whose fields point at the plist (or at the given
// offset and length).
std::string imageBytes(const std::string& plist, uint64_t* offset = nullptr,
                       uint64_t* length = nullptr) {
  std::string payload(1000, 'p');
  std::string trailer(512, '\0');
  trailer.replace(0, 4, "koly");
  trailer.replace(216, 8, bigEndian(offset ? *offset : payload.size()));
  trailer.replace(224, 8, bigEndian(length ? *length : plist.size()));
  return payload + plist + trailer;
}

std::string plistWith(const std::string& body) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// "{"prodcode":"zizu"}" in Base64, wrapped as a property list writer would.
const char* kBase64 = "eyJwcm9kY29kZSI6\n\t\tInppenUifQ==";
const char* kJson = "{\"prodcode\":\"zizu\"}";

class EmbeddedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    volume = root.mkdirs("Volumes/Zadarizizo Installer");
    bundle = root.mkdirs("Volumes/Zadarizizo Installer/Install.app");
    image = root.write("Downloads/installer.dmg",
                       imageBytes(plistWith("<key>Other</key><string>x</string>"
                                            "<key>ProductDetails</key><string>" +
                                            std::string(kBase64) + "</string>")));
    env.volumes = {{volume, true}};
    env.records = recordsFor(volume, "/dev/disk4");
  }

  std::string recordsFor(const std::string& mountPoint, const std::string& devEntry) {
    return plistWith("<key>images</key><array><dict><key>image-path</key><string>" + image +
                     "</string><key>system-entities</key><array><dict><key>dev-entry</key>"
                     "<string>" + devEntry + "</string><key>mount-point</key><string>" +
                     mountPoint + "</string></dict></array></dict></array>");
  }

  TempRoot root;
  std::string volume, bundle, image;
  FakeDiskImageEnvironment env;
};

TEST_F(EmbeddedDataTest, FindsImageOfRunningBundleAndDecodes) {
  zevozo::testing::LogCapture log;
  std::string decoded, dmgPath, mountPoint;
  ASSERT_TRUE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(decoded, kJson);
  EXPECT_EQ(dmgPath, image);
  EXPECT_EQ(mountPoint, volume);
  EXPECT_TRUE(log.contains("Mounted DMG path : " + image));

  // Matching by the image's dev-entry works as well.
  env.records = recordsFor("/elsewhere", volume);
  decoded.clear();
  ASSERT_TRUE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(decoded, kJson);
}

TEST_F(EmbeddedDataTest, DetailsRecordedAtAttachOutweighTheImageFile) {
  // The image file in the user's folder was replaced after the attach: the
  // record's text, read from the image that was unpacked, is what counts.
  const std::string recorded = "eyJwcm9kY29kZSI6InJlY29yZGVkIn0=";  // {"prodcode":"recorded"}
  auto withDetails = [&](const std::string& text) {
    return plistWith("<key>images</key><array><dict><key>image-path</key><string>" + image +
                     "</string><key>image-product-details</key><string>" + text +
                     "</string><key>system-entities</key><array><dict><key>dev-entry</key>"
                     "<string>/dev/disk4</string><key>mount-point</key><string>" + volume +
                     "</string></dict></array></dict></array>");
  };
  std::string decoded, dmgPath, mountPoint;
  env.records = withDetails(recorded);
  ASSERT_TRUE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(decoded, "{\"prodcode\":\"recorded\"}");
  // An attach that found no details records none: the file is not read again.
  env.records = withDetails("");
  EXPECT_FALSE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
}

TEST_F(EmbeddedDataTest, ChildFindsParentImageThroughSourcePath) {
  std::string copy = root.mkdirs("private/tmp/copy/Install.app");
  std::string decoded, dmgPath, mountPoint;
  // Without the child flag the option is ignored: the copy lies on no volume.
  EXPECT_FALSE(zzapp::getEmbeddedData({false, volume, copy}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(dmgPath, "");
  ASSERT_TRUE(zzapp::getEmbeddedData({true, volume, copy}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(dmgPath, image);
}

TEST_F(EmbeddedDataTest, VolumeWalkRules) {
  // The same volume seen a second time through a link: the first match that
  // is not removable ends the search.
  std::string alias = root / "Volumes/alias";
  ASSERT_EQ(symlink(volume.c_str(), alias.c_str()), 0);
  std::string dmgPath = "stale", mountPoint;
  env.volumes = {{root / "Other/outside", true}, {alias, false}, {volume, true}};
  EXPECT_FALSE(zzapp::getSelfDmgPath("", bundle, env, dmgPath, mountPoint));
  EXPECT_EQ(dmgPath, "");
  EXPECT_EQ(env.recordQueries, 0);

  // A removable volume whose image the records do not name.
  env.volumes = {{volume, true}};
  env.records = recordsFor("/Volumes/else", "/dev/disk9");
  EXPECT_FALSE(zzapp::getSelfDmgPath("", bundle, env, dmgPath, mountPoint));
  EXPECT_EQ(dmgPath, "");
  EXPECT_EQ(mountPoint, volume);
  env.records = "";
  EXPECT_FALSE(zzapp::getSelfDmgPath("", bundle, env, dmgPath, mountPoint));

  // Volumes outside <root>/Volumes never match.
  env.volumes = {{root.path(), true}};
  env.records = recordsFor(root.path(), "/dev/disk4");
  EXPECT_FALSE(zzapp::getSelfDmgPath("", root.path() + "/Volumes", env, dmgPath, mountPoint));
  env.volumesListed = false;
  EXPECT_FALSE(zzapp::getSelfDmgPath("", bundle, env, dmgPath, mountPoint));
}

TEST_F(EmbeddedDataTest, OlderSystemRules) {
  env.olderOs = true;
  std::string decoded, dmgPath = "x", mountPoint;
  // Started outside /Volumes: nothing, both paths empty.
  std::string outside = root.mkdirs("Applications/Install.app");
  EXPECT_FALSE(zzapp::getEmbeddedData({false, "", outside}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(dmgPath, "");
  EXPECT_EQ(mountPoint, "");
  // Inside: the volume matches by path prefix.
  ASSERT_TRUE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(decoded, kJson);
}

TEST(EmbeddedImageTest, PropertyListCases) {
  TempRoot root(false);
  struct {
    const char* name;
    std::string body;
    bool found;
    const char* text;
  } cases[] = {
      {"empty string", "<key>ProductDetails</key><string></string>", true, ""},
      {"no key", "<key>Other</key><string>abc</string>", false, ""},
      {"key without string", "<key>ProductDetails</key><integer>1</integer>", false, ""},
      {"no end", "<key>ProductDetails</key><string>abc", false, ""},
      {"string after key", "<string>before</string><key>ProductDetails</key><data/><string>ab</string>",
       true, "ab"},
  };
  for (const auto& c : cases) {
    std::string path = root.write("image.dmg", imageBytes(plistWith(c.body)));
    std::string text = "untouched";
    EXPECT_EQ(zzapp::readProductDetailsFromImage(path, text), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
}

TEST(EmbeddedImageTest, TrailerRangesOutsideTheFileReadNothing) {
  TempRoot root(false);
  std::string plist = plistWith("<key>ProductDetails</key><string>QQ==</string>");
  const uint64_t fileSize = 1000 + plist.size() + 512;
  struct {
    const char* name;
    uint64_t offset;
    uint64_t length;
    bool found;
  } cases[] = {
      {"exact", 1000, plist.size(), true},
      {"whole file", 0, fileSize, true},
      {"one past the end", 1000, fileSize - 1000 + 1, false},
      {"offset past the end", fileSize + 1, 1, false},
      {"over the cap", 0, zzapp::kMaxPropertyListBytes + 1, false},
      {"wrapping sum", UINT64_MAX - 10, 100, false},
      {"huge length", 1000, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    uint64_t offset = c.offset, length = c.length;
    std::string path = root.write("image.dmg", imageBytes(plist, &offset, &length));
    std::string text;
    EXPECT_EQ(zzapp::readProductDetailsFromImage(path, text), c.found) << c.name;
  }
  // Shorter than a trailer, missing, or not a regular file.
  std::string text;
  EXPECT_FALSE(zzapp::readProductDetailsFromImage(root.write("short.dmg", "tiny"), text));
  zevozo::testing::LogCapture log;
  EXPECT_FALSE(zzapp::readProductDetailsFromImage(root / "none.dmg", text));
  EXPECT_TRUE(log.contains("Unable to read DMG file from path: " + (root / "none.dmg") +
                           " with errorCode [2]"));
  ASSERT_EQ(mkfifo((root / "fifo.dmg").c_str(), 0600), 0);
  EXPECT_FALSE(zzapp::readProductDetailsFromImage(root / "fifo.dmg", text));
  // The image is only read: a read-only file serves.
  std::string readOnly = root.write("ro.dmg", imageBytes(plist));
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  EXPECT_TRUE(zzapp::readProductDetailsFromImage(readOnly, text));
  EXPECT_EQ(text, "QQ==");
}

TEST_F(EmbeddedDataTest, UndecodableBase64Fails) {
  image = root.write("Downloads/installer.dmg",
                     imageBytes(plistWith("<key>ProductDetails</key><string>QQ=x</string>")));
  std::string decoded = "untouched", dmgPath, mountPoint;
  EXPECT_FALSE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(decoded, "untouched");
  // Found but empty: success with nothing.
  image = root.write("Downloads/installer.dmg",
                     imageBytes(plistWith("<key>ProductDetails</key><string></string>")));
  EXPECT_TRUE(zzapp::getEmbeddedData({false, "", bundle}, env, decoded, dmgPath, mountPoint));
  EXPECT_EQ(decoded, "");
}

TEST(SystemDiskImageEnvironmentTest, RemovableBlockDevicesFromSysfs) {
  TempRoot root(false);
  std::string sys = root.mkdirs("sys");
  root.write("sys/block/sdb/removable", "1\n");
  root.write("sys/block/sdb/sdb1/partition", "1\n");
  root.write("sys/block/sda/removable", "0\n");
  root.write("sys/block/sda/sda1/partition", "1\n");
  root.mkdirs("sys/dev/block");
  ASSERT_EQ(symlink("../../block/sdb", (sys + "/dev/block/8:16").c_str()), 0);
  ASSERT_EQ(symlink("../../block/sdb/sdb1", (sys + "/dev/block/8:17").c_str()), 0);
  ASSERT_EQ(symlink("../../block/sda/sda1", (sys + "/dev/block/8:1").c_str()), 0);
  using Env = zzapp::SystemDiskImageEnvironment;
  EXPECT_TRUE(Env::isRemovableBlockDevice(8, 16, sys));
  EXPECT_TRUE(Env::isRemovableBlockDevice(8, 17, sys));
  EXPECT_FALSE(Env::isRemovableBlockDevice(8, 1, sys));
  EXPECT_FALSE(Env::isRemovableBlockDevice(8, 99, sys));
  EXPECT_TRUE(Env::isRemovableBlockDevice(7, 3, sys));  // loop devices
  // A mount source that is no block device is never removable.
  EXPECT_FALSE(Env::isRemovableMountSource("tmpfs", sys));
  EXPECT_FALSE(Env::isRemovableMountSource(root.write("file", "x"), sys));
}

TEST(SystemDiskImageEnvironmentTest, AttachedImagesComeFirstAndRecordsFromTheLayer) {
  TempRoot root;
  std::string mount = root.mkdirs("Volumes/Img");
  std::string records = plistWith(
      "<key>images</key><array><dict><key>image-path</key><string>/x.dmg</string>"
      "<key>system-entities</key><array><dict><key>dev-entry</key><string>/dev/disk2</string>"
      "<key>mount-point</key><string>" + mount + "</string></dict></array></dict></array>");
  setenv("ZADARIZIZO_IMAGE_RECORDS", root.write("records.plist", records).c_str(), 1);
  zzapp::SystemDiskImageEnvironment env;
  std::vector<MountedVolume> volumes;
  ASSERT_TRUE(env.listMountedVolumes(volumes));
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes[0].path, mount);
  EXPECT_TRUE(volumes[0].removable);
  std::string text;
  ASSERT_TRUE(env.imageInfoPlist(text));
  EXPECT_EQ(text, zzplatform::AttachedImagesPlist({{"/x.dmg", mount, "/dev/disk2"}}));
}

// The system answers: the OS-version question from the system version, and
// the records from the disk-image tool's command.
TEST(SystemDiskImageEnvironmentTest, OsVersionAndDefaultToolComeFromTheSystem) {
  TempRoot root;
  zzapp::SystemDiskImageEnvironment env;
  struct Case {
    const char* version;
    bool older;
  } cases[] = {{"10.11.6", true}, {"10.12", false}, {"10.12.1", false},
               {"9.8", true},     {"14.2.1", false},
               // A bare kernel release is compared as it reads.
               {"6.1.0-18-amd64", true}};
  for (const Case& c : cases) {
    setenv("ZADARIZIZO_OS_VERSION", c.version, 1);
    EXPECT_EQ(env.isOsOlderThan1012(), c.older) << c.version;
  }
  unsetenv("ZADARIZIZO_OS_VERSION");

  std::string expected, err;
  ASSERT_EQ(zzplatform::RunHdiutilCommand({"info", "-plist"}, &expected, &err), 0) << err;
  std::string text;
  ASSERT_TRUE(env.imageInfoPlist(text));
  EXPECT_EQ(text, expected);
}

}  // namespace
