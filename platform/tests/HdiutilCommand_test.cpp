/*
 * Runs the hdiutil command as a function call on images that DiskImageWriter puts in a scratch
 * root. Attach unpacks an image into its mount point and records it; info, detach and the volume
 * list then work from those records. Most tests follow that path from image to attach to files and
 * records to detach. Others spoil the image, the mount point or the records in between and check
 * that the command refuses without leaving anything behind or touching outside data.
 */
#include "platform/HdiutilCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/AttachRecordStore.h"
#include "platform/DiskImageFormat.h"
#include "platform/DiskImageWriter.h"
#include "platform/PlistReader.h"
#include "platform/Volumes.h"
#include "platform/tests/support/ScratchRoot.h"

namespace {

using namespace zzplatform;
using zzplatform::testing::ScratchRoot;
namespace fs = std::filesystem;

// What one command leaves behind: its exit status, and its normal and error output kept apart so
// tests can check each.
struct ToolRun {
  int status;
  std::string out, err;
};

// Runs in this process, so no hdiutil program has to be installed and the scratch root set up by
// the fixture applies.
ToolRun hdiutil(std::vector<std::string> args) {
  ToolRun r;
  r.status = RunHdiutilCommand(args, &r.out, &r.err);
  return r;
}

// Uses lstat so that a link is not mistaken for its target. The result includes the file type
// bits, which is why callers mask with 07777; a path that cannot be read gives 0.
mode_t fullModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class HdiutilCommandTest : public ::testing::Test {
 protected:
  // A value-returning helper cannot use ASSERT, so a failed write is noted and the path is
  // returned anyway.
  std::string makeImage(const std::string& name, const DiskImageWriter& w) {
    const std::string path = root_ / name;
    EXPECT_TRUE(w.writeTo(path));
    return path;
  }
  // An app bundle picked to test unpacking: a set-user-id program, a world-writable file and two
  // relative links. App.app/Contents has no entry of its own although files live in it. The
  // property list supplies the volume name that default mount points use.
  std::string sampleImage(const std::string& name = "sample.dmg") {
    DiskImageWriter w;
    w.addDirectory("App.app", 0755);
    w.addDirectory("App.app/Contents/MacOS", 0755);
    w.addFile("App.app/Contents/MacOS/App", "#!binary", 04755);
    w.addFile("App.app/Contents/Info.plist", "<plist/>", 0666);
    w.addSymlink("App.app/Contents/Current", "MacOS/App");
    w.addSymlink("App.app/Contents/MacOS/Up", "../Info.plist");
    w.setPropertyList(
        "<plist version=\"1.0\"><dict><key>VolumeName</key><string>Sample "
        "Volume</string></dict></plist>");
    return makeImage(name, w);
  }
  // Reads the records afresh on each call, so a test can compare the state before and after a
  // command.
  std::vector<AttachedImage> attached() {
    std::vector<AttachedImage> list;
    EXPECT_EQ(ListAttachedImages(&list), kDiskImageOk);
    return list;
  }
  ScratchRoot root_;
};

TEST_F(HdiutilCommandTest, AttachUnpacksReadOnlyAndDetachRemovesIt) {
  const std::string image = sampleImage();
  const std::string mp = root_ / "mnt/one";
  // Options outside the known set make attach fail, so this also shows that each of these is
  // accepted.
  ToolRun r = hdiutil({"attach", image, "-noverify", "-noautoopen", "-nobrowse", "-noautofsck",
                       "-readonly", "-quiet", "-mountpoint", mp});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // -quiet

  EXPECT_EQ(ScratchRoot::ReadText(mp + "/App.app/Contents/MacOS/App"), "#!binary");
  // Links resolve from the folder that holds them: Current leads to Contents/MacOS/App, and Up in
  // MacOS leads back to Contents/Info.plist.
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/App.app/Contents/Current"), "#!binary");
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/App.app/Contents/MacOS/Up"), "<plist/>");
  // Read-only, and a set-id bit from the image never survives.
  EXPECT_EQ(fullModeOf(mp + "/App.app/Contents/MacOS/App") & 07777, 0555u);
  // Write bits are dropped for everyone, so 0666 becomes 0444. The program's 04755 loses its
  // set-id bit to give 0755, then its write bits to give 0555.
  EXPECT_EQ(fullModeOf(mp + "/App.app/Contents/Info.plist") & 07777, 0444u);
  EXPECT_EQ(fullModeOf(mp + "/App.app") & 07777, 0555u);
  EXPECT_EQ(fullModeOf(mp) & 07777, 0555u);

  auto list = attached();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].imagePath, image);
  EXPECT_EQ(list[0].mountPoint, mp);
  EXPECT_EQ(list[0].devEntry, "/dev/disk2");

  ToolRun info = hdiutil({"info", "-plist"});
  ASSERT_EQ(info.status, 0);
  PlistValue plist;
  ASSERT_TRUE(ParsePlist(info.out, &plist));
  const PlistValue* images = plist.find("images");
  // Checked before indexing, since array[0] on an empty list would be undefined.
  ASSERT_TRUE(images && images->kind == PlistValue::kArray && images->array.size() == 1);
  EXPECT_EQ(images->array[0].getString("image-path"), image);
  const PlistValue* entities = images->array[0].find("system-entities");
  ASSERT_TRUE(entities && entities->kind == PlistValue::kArray && entities->array.size() == 1);
  EXPECT_EQ(entities->array[0].getString("mount-point"), mp);
  EXPECT_EQ(entities->array[0].getString("dev-entry"), "/dev/disk2");

  // The mount point may be named in either order with -quiet, and with a trailing slash.
  r = hdiutil({"detach", "-quiet", mp + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(mp));
  EXPECT_TRUE(attached().empty());
  // The record went with the first detach, so a repeat finds no such image.
  EXPECT_EQ(hdiutil({"detach", mp, "-quiet"}).status, 1);
}

TEST_F(HdiutilCommandTest, DefaultMountPointAndDetachByDevEntry) {
  const std::string image = sampleImage();
  ToolRun r = hdiutil({"attach", image});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without -mountpoint the folder is Volumes/ plus the VolumeName from the image's property list.
  const std::string mp = root_ / "Volumes/Sample Volume";
  EXPECT_EQ(r.out, "/dev/disk2\t" + mp + "\n");
  EXPECT_TRUE(fs::is_directory(mp + "/App.app"));

  // A second image with the same volume name gets the next free name.
  const std::string image2 = sampleImage("copy.dmg");
  r = hdiutil({"attach", image2});
  ASSERT_EQ(r.status, 0) << r.err;
  // The name is taken, so " 1" is added, and the device number moves on from 2 to 3.
  EXPECT_EQ(r.out, "/dev/disk3\t" + mp + " 1\n");

  // The mounted-volumes layer sees both as removable volumes.
  std::vector<VolumeInfo> volumes;
  ASSERT_EQ(ListMountedVolumes(&volumes), 0);
  // The machine's own volumes may be listed too, hence at least 2. The fixed indexes below rely on
  // attached images coming first, in attach order.
  ASSERT_GE(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].mountPoint, mp);
  EXPECT_EQ(volumes[0].source, image);
  EXPECT_TRUE(volumes[0].removable);
  EXPECT_EQ(volumes[1].mountPoint, mp + " 1");
  std::string holder;
  // A path deep inside a volume has to lead back to the folder where that volume is mounted.
  ASSERT_EQ(FindMountPoint(mp + "/App.app/Contents", &holder), 0);
  EXPECT_EQ(holder, mp);

  r = hdiutil({"detach", "/dev/disk2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"disk2\" ejected.\n");
  EXPECT_FALSE(fs::exists(mp));
  ASSERT_EQ(attached().size(), 1u);
  // The remaining image keeps its device name; numbers are not shifted down after a detach.
  EXPECT_EQ(attached()[0].devEntry, "/dev/disk3");
}

TEST_F(HdiutilCommandTest, RefusesWhatIsAttachedAlreadyOrCannotBeUsed) {
  const std::string image = sampleImage();
  const std::string mp = root_ / "mnt/a";
  ASSERT_EQ(hdiutil({"attach", image, "-mountpoint", mp}).status, 0);

  // The same image again, even through another name for the file.
  ASSERT_EQ(::symlink(image.c_str(), (root_ / "alias.dmg").c_str()), 0);
  // Comparing path text would miss this, as the alias is spelled differently from the recorded
  // image. The refusal must also come without leaving the new mount point behind.
  ToolRun r = hdiutil({"attach", root_ / "alias.dmg", "-mountpoint", root_ / "mnt/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("hdiutil: attach failed"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "mnt/b"));

  // Another image onto a mount point in use, a non-empty folder, a link and a file.
  const std::string other = sampleImage("other.dmg");
  fs::create_directories(root_ / "full");
  ScratchRoot::WriteText(root_ / "full/keep", "mine");
  fs::create_directories(root_ / "real");
  ASSERT_EQ(::symlink((root_ / "real").c_str(), (root_ / "link").c_str()), 0);
  ScratchRoot::WriteText(root_ / "file", "x");
  // These four would mix the volume with existing data or put it somewhere else. The checks after
  // the loop show that the file in "full" is intact and that nothing was unpacked through the
  // link.
  for (const std::string& target : {mp, root_ / "full", root_ / "link", root_ / "file"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(hdiutil({"attach", other, "-mountpoint", target}).status, 1);
  }
  EXPECT_EQ(ScratchRoot::ReadText(root_ / "full/keep"), "mine");
  EXPECT_TRUE(fs::is_empty(root_ / "real"));
  EXPECT_EQ(attached().size(), 1u);

  // An existing empty folder is used as it is.
  fs::create_directories(root_ / "empty");
  // This works only if the refused attempts above left no record, because an image that is already
  // attached is turned down.
  EXPECT_EQ(hdiutil({"attach", other, "-mountpoint", root_ / "empty"}).status, 0);

  // Usage errors.
  EXPECT_EQ(hdiutil({}).status, 1);
  EXPECT_EQ(hdiutil({"frobnicate"}).status, 1);
  EXPECT_EQ(hdiutil({"attach"}).status, 1);
  // An option that needs a value must not read past the end of the arguments.
  EXPECT_EQ(hdiutil({"attach", image, "-mountpoint"}).status, 1);
  EXPECT_EQ(hdiutil({"attach", image, "-bogus"}).status, 1);
  EXPECT_EQ(hdiutil({"attach", root_ / "missing.dmg"}).status, 1);
  EXPECT_EQ(hdiutil({"info", "-xml"}).status, 1);
  EXPECT_EQ(hdiutil({"detach"}).status, 1);
}

// Each variant is broken at a different point, some only once the entries are being read, so
// attach has to undo whatever it has made by then.
TEST_F(HdiutilCommandTest, CorruptImagesLeaveNoMountPointAndNoRecord) {
  DiskImageWriter w;
  w.addDirectory("d");
  // Large enough that a payload cut to 100 bytes ends inside this file's data.
  w.addFile("d/f", std::string(5000, 'x'));
  w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
  const std::string good = makeImage("good.dmg", w);
  const std::string file = ScratchRoot::ReadText(good);
  // The image ends in a 512-byte trailer, and the payload length sits 24 bytes into it. For a file
  // of 8000 bytes the trailer would start at 7488 and the length would fill bytes 7512 to 7519.
  const size_t trailer = file.size() - 512;
  // Works on a copy and changes just the length field, so each variant differs from the good image
  // in one respect.
  auto withPayloadLength = [&](uint64_t len) {
    std::string s = file;
    unsigned char b[8];
    WriteBigEndian64(b, len);
    s.replace(trailer + 24, 8, reinterpret_cast<const char*>(b), 8);
    return s;
  };
  const std::vector<std::string> images = {
      "not an image at all",
      withPayloadLength(100),  // the file's data runs past the payload
      withPayloadLength(8),    // magic only: no end entry
      "NOTPAYLD" + file.substr(8),
  };
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    // The same path and mount point are used again each round, so leftovers from one variant would
    // show up in the next.
    const std::string path = root_ / "bad.dmg";
    ScratchRoot::WriteText(path, images[i]);
    ToolRun r = hdiutil({"attach", path, "-mountpoint", root_ / "mnt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(root_ / "mnt"));
  }
  EXPECT_TRUE(attached().empty());
}

TEST_F(HdiutilCommandTest, DetachNeverFollowsLinksOutOfTheMountPoint) {
  const std::string image = sampleImage();
  const std::string mp = root_ / "mnt";
  ASSERT_EQ(hdiutil({"attach", image, "-mountpoint", mp}).status, 0);
  // Something planted a link to outside data in the (owner-writable) volume.
  fs::create_directories(root_ / "precious");
  ScratchRoot::WriteText(root_ / "precious/data", "keep me");
  ::chmod(mp.c_str(), 0755);
  // Needs the chmod just above: the mount point is attached as 0555, in which an ordinary owner
  // cannot create entries.
  ASSERT_EQ(::symlink((root_ / "precious").c_str(), (mp + "/planted").c_str()), 0);
  // The volume's other folders are still read-only, and an ordinary owner cannot delete from those
  // until they are made writable. That step must not reach through the planted link either.
  ASSERT_EQ(hdiutil({"detach", mp}).status, 0);
  EXPECT_FALSE(fs::exists(mp));
  EXPECT_EQ(ScratchRoot::ReadText(root_ / "precious/data"), "keep me");
}

// Records name folders that detach will delete, so they are used only while nobody else could have
// changed them. The check is on the folder's mode, since write access there is enough to swap the
// file.
TEST_F(HdiutilCommandTest, RecordsInAFolderOthersCanWriteAreNotUsed) {
  const std::string image = sampleImage();
  ASSERT_EQ(hdiutil({"attach", image, "-mountpoint", root_ / "mnt"}).status, 0);
  const std::string folder = fs::path(AttachedImageRecordsPath()).parent_path();
  // The attach above has to come first, so that the records folder exists.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  std::vector<AttachedImage> list;
  EXPECT_EQ(ListAttachedImages(&list), kDiskImageUntrustedRecords);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(hdiutil({"info", "-plist"}).status, 1);
  EXPECT_EQ(hdiutil({"detach", root_ / "mnt"}).status, 1);
  // A refused detach leaves the volume in place.
  EXPECT_TRUE(fs::exists(root_ / "mnt/App.app"));
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // With the mode restored the same record works again, so the refusals did not drop or rewrite
  // it.
  EXPECT_EQ(hdiutil({"detach", root_ / "mnt"}).status, 0);
}

// What the records' owner puts in the file's place is refused at once: a
// FIFO would otherwise hold a root reader for good.
TEST_F(HdiutilCommandTest, RecordsThatAreNoRegularFileAreRefusedWithoutWaiting) {
  // The real records are moved aside and put back at the end, because the final detach needs them.
  const std::string records = AttachedImageRecordsPath();
  ASSERT_EQ(hdiutil({"attach", sampleImage(), "-mountpoint", root_ / "mnt"}).status, 0);
  const std::string kept = records + ".kept";
  ASSERT_EQ(::rename(records.c_str(), kept.c_str()), 0);
  std::vector<AttachedImage> list;
  // Opening a FIFO for reading normally waits for a writer, so a missing type check would show as
  // a hung test, not a failed one.
  ASSERT_EQ(::mkfifo(records.c_str(), 0644), 0);
  EXPECT_EQ(ListAttachedImages(&list), kDiskImageBadFormat);
  ASSERT_EQ(::unlink(records.c_str()), 0);
  // The link leads to perfectly good records and is still refused: what counts is the kind of file
  // at this path, not the content behind it.
  ASSERT_EQ(::symlink(kept.c_str(), records.c_str()), 0);
  EXPECT_EQ(ListAttachedImages(&list), kDiskImageBadFormat);
  ASSERT_EQ(::unlink(records.c_str()), 0);
  ASSERT_EQ(::rename(kept.c_str(), records.c_str()), 0);
  ASSERT_EQ(ListAttachedImages(&list), kDiskImageOk);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(hdiutil({"detach", root_ / "mnt"}).status, 0);
}

// The records of images another user attached: root reads them only through
// the listing for that user, and still not when others can write the folder;
// detach goes on refusing them.
TEST_F(HdiutilCommandTest, RootReadsAnotherUsersRecordsOnlyForThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the records to another account";
  const std::string image = sampleImage();
  ASSERT_EQ(hdiutil({"attach", image, "-mountpoint", root_ / "mnt"}).status, 0);
  const std::string folder = fs::path(AttachedImageRecordsPath()).parent_path();
  // Just a number for chown, which does not need an account to exist for it.
  const uid_t other = 65534;
  ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
  std::vector<AttachedImage> list;
  // The ordinary listing does not accept the folder once it belongs to someone else, even when
  // root asks.
  EXPECT_EQ(ListAttachedImages(&list), kDiskImageUntrustedRecords);
  // Naming the wrong user is refused too: the id passed in has to match the folder's owner.
  EXPECT_EQ(ListAttachedImagesOfUser(other + 1, &list), kDiskImageUntrustedRecords);
  ASSERT_EQ(ListAttachedImagesOfUser(other, &list), kDiskImageOk);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mountPoint, root_ / "mnt");
  EXPECT_EQ(hdiutil({"detach", root_ / "mnt"}).status, 1);
  // 0775 adds write access for the group alone, and that is already too much.
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  EXPECT_EQ(ListAttachedImagesOfUser(other, &list), kDiskImageUntrustedRecords);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // Both mode and owner must be restored before detach accepts the records again.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  EXPECT_EQ(hdiutil({"detach", root_ / "mnt"}).status, 0);
}

TEST_F(HdiutilCommandTest, VolumeNamesThatAreNoFolderNameFallBackToTheImageName) {
  // 255 bytes is the usual limit for one file name, so the test takes the longest name that fits
  // and the first that does not.
  const std::string tooLong(256, 'v');
  const std::string longest(255, 'w');
  struct Case {
    std::string volumeName;
    std::string folder;
  };
  // A name that is too long, empty, "." or "..", or that contains a slash cannot be a single
  // folder under Volumes. The image's own name without its extension, here "named", is used
  // instead.
  const Case cases[] = {
      {tooLong, "named"},  {"a/b", "named"}, {"..", "named"},
      {".", "named"},      {"", "named"},    {longest, longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumeName.size());
    DiskImageWriter w;
    w.addFile("a.txt", "a");
    w.setPropertyList("<plist version=\"1.0\"><dict><key>VolumeName</key><string>" +
                      c.volumeName + "</string></dict></plist>");
    const std::string image = makeImage("named.dmg", w);
    ToolRun r = hdiutil({"attach", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mp = root_ / ("Volumes/" + c.folder);
    // The device is disk2 in each round because the detach below frees the number. Without that
    // detach the next attach would meet an image and a folder still in use.
    EXPECT_EQ(r.out, "/dev/disk2\t" + mp + "\n");
    EXPECT_TRUE(fs::exists(mp + "/a.txt"));
    ASSERT_EQ(hdiutil({"detach", mp}).status, 0);
  }

  // A FIFO given as the image is refused at once, not waited on.
  const std::string fifo = root_ / "fifo.dmg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ToolRun r = hdiutil({"attach", fifo});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read the image"), std::string::npos) << r.err;
}

TEST_F(HdiutilCommandTest, AttachRecordsTheProductDetailsOfTheImageItUnpacked) {
  // Only valid base64 text is kept, exactly as written. A missing key or other text is recorded as
  // empty and does not make the attach fail.
  struct Case {
    std::string plistBody;
    std::string recorded;
  } cases[] = {
      {"<key>ProductDetails</key><string>eyJhIjoxfQ==</string>", "eyJhIjoxfQ=="},
      {"<key>Other</key><string>x</string>", ""},
      {"<key>ProductDetails</key><string>not base64 &amp; more</string>", ""},
  };
  for (const Case& c : cases) {
    DiskImageWriter w;
    w.addFile("a.txt", "a");
    w.setPropertyList("<plist version=\"1.0\"><dict>" + c.plistBody + "</dict></plist>");
    const std::string image = makeImage("details.dmg", w);
    ToolRun r = hdiutil({"attach", image});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<AttachedImage> list;
    ASSERT_EQ(ListAttachedImages(&list), kDiskImageOk);
    ASSERT_EQ(list.size(), 1u);
    // True in all three cases, so this flag does not tell whether the image had usable details;
    // only the string does.
    EXPECT_TRUE(list[0].hasProductDetails);
    EXPECT_EQ(list[0].productDetails, c.recorded);
    ASSERT_EQ(hdiutil({"detach", list[0].mountPoint}).status, 0);
  }
}

TEST_F(HdiutilCommandTest, NamesArePrintedOnOneLine) {
  // The argument is a, a newline, b and one backslash. The newline prints as \x0a and the
  // backslash is doubled, so a name cannot start a line of its own or pass for an escape.
  const ToolRun detach = hdiutil({"detach", "a\nb\\"});
  EXPECT_EQ(detach.status, 1);
  EXPECT_EQ(detach.err, "hdiutil: detach failed - no such attached image: a\\x0ab\\\\\n");
  // The carriage return, which could overwrite a terminal line, is escaped as \x0d in the same
  // way.
  const ToolRun attach = hdiutil({"attach", "-x\r"});
  EXPECT_EQ(attach.err, "hdiutil: attach failed - unknown option -x\\x0d\n");
}

TEST_F(HdiutilCommandTest, NothingAttachedListsNothing) {
  // Starts with a made-up entry, so the list is empty afterwards only if the call clears it.
  std::vector<AttachedImage> list{{"x", "y", "z"}};
  EXPECT_EQ(ListAttachedImages(&list), kDiskImageOk);
  EXPECT_TRUE(list.empty());
  ToolRun info = hdiutil({"info", "-plist"});
  ASSERT_EQ(info.status, 0);
  PlistValue plist;
  ASSERT_TRUE(ParsePlist(info.out, &plist));
  // The images key is present even with nothing attached, so readers can loop over it without a
  // special case.
  ASSERT_NE(plist.find("images"), nullptr);
  EXPECT_TRUE(plist.find("images")->array.empty());
}

}  // namespace
