/*
 * Checks how volumes and mount points are found, partly against the running machine's "/" and
 * "/proc" and partly against attached-image records written below a temporary root. A record is a
 * plist that ties an image file to its mount folder; the same record then drives both the volume
 * list and the mount point look-up.
 */
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/PlistReader.h"
#include "platform/tests/support/TempRoot.h"

namespace {

TEST(VolumesTest, ParsesMountInfoLines) {
  std::vector<zzplatform::MountEntry> mounts;
  // Two of the four lines survive: the garbage and the one with a relative mount point are dropped
  // without failing the rest. \040 is octal for a space, and the number of fields before the lone
  // dash varies, as the second line shows.
  zzplatform::ParseMountInfo(
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "90 27 7:1 / /Volumes/My\\040Disk rw shared:5 master:1 - iso9660 /dev/loop1 ro\n"
      "garbage line\n"
      "91 27 0:5 / relative rw - tmpfs tmpfs rw\n",
      &mounts);
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].mountPoint, "/");
  EXPECT_EQ(mounts[0].fsType, "ext4");
  EXPECT_EQ(mounts[1].mountPoint, "/Volumes/My Disk");
  EXPECT_EQ(mounts[1].source, "/dev/loop1");
}

TEST(VolumesTest, MountPointWalksUpPastMissingParts) {
  std::string top, deep;
  ASSERT_EQ(zzplatform::FindMountPoint("/", &top), 0);
  EXPECT_EQ(top, "/");
  ASSERT_EQ(zzplatform::FindMountPoint("/proc/self/no/such/thing", &deep), 0);
  EXPECT_EQ(deep, "/proc");
  // 300 characters exceed the 255 that common Linux file systems allow in one name; the walk up
  // has to get past such a part too.
  std::string longName(300, 'x');
  ASSERT_EQ(zzplatform::FindMountPoint("/proc/" + longName + "/y", &deep), 0);
  EXPECT_EQ(deep, "/proc");
  EXPECT_EQ(zzplatform::FindMountPoint("relative", &deep), EINVAL);
}

TEST(VolumesTest, AttachedImagesAreRemovableVolumesWithTheirOwnMountPoints) {
  zztest::TempRoot root;
  std::vector<zzplatform::VolumeInfo> volumes;
  ASSERT_EQ(zzplatform::ListAttachedImageVolumes(&volumes), 0);  // no records yet
  EXPECT_TRUE(volumes.empty());

  std::string mount = root.mkdirs("Volumes/Install Image");
  zzplatform::PlistValue entity, entities, image, images, doc;
  entity.kind = zzplatform::PlistValue::kDict;
  entity.dict["mount-point"].text = mount;
  entities.kind = zzplatform::PlistValue::kArray;
  entities.array.push_back(entity);
  image.kind = zzplatform::PlistValue::kDict;
  image.dict["image-path"].text = "/tmp/a.dmg";
  image.dict["system-entities"] = entities;
  images.kind = zzplatform::PlistValue::kArray;
  images.array.push_back(image);
  doc.kind = zzplatform::PlistValue::kDict;
  doc.dict["images"] = images;
  root.write("private/var/run/zadarizizo/attached-images.plist", zzplatform::WritePlist(doc));

  ASSERT_EQ(zzplatform::ListMountedVolumes(&volumes), 0);
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes[0].mountPoint, mount);
  EXPECT_EQ(volumes[0].name, "Install Image");
  EXPECT_EQ(volumes[0].source, "/tmp/a.dmg");
  EXPECT_TRUE(volumes[0].removable);

  std::string mp;
  // The mount folder is an ordinary directory here, so only the record can make it the answer.
  ASSERT_EQ(zzplatform::FindMountPoint(mount + "/Contents/missing", &mp), 0);
  EXPECT_EQ(mp, mount);

  // A plist whose top is an array is an error, unlike the absent file above, which gave 0 and an
  // empty list.
  root.write("private/var/run/zadarizizo/attached-images.plist", "<plist><array/></plist>");
  volumes.clear();
  EXPECT_EQ(zzplatform::ListAttachedImageVolumes(&volumes), EINVAL);
}

TEST(VolumesTest, CaseSensitivityIsASetting) {
  zztest::TempRoot root;
  bool sensitive = true;
  ASSERT_EQ(zzplatform::IsCaseSensitiveVolume(root.path(), &sensitive), 0);
  EXPECT_FALSE(sensitive);
  // Left set on purpose of no later test: TempRoot clears this variable when it is destroyed.
  setenv("ZADARIZIZO_CASE_SENSITIVE_VOLUME", "1", 1);
  ASSERT_EQ(zzplatform::IsCaseSensitiveVolume(root.path(), &sensitive), 0);
  EXPECT_TRUE(sensitive);
  EXPECT_EQ(zzplatform::IsCaseSensitiveVolume(root / "missing", &sensitive), ENOENT);
}

}  // namespace
