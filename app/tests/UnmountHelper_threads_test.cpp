// The unmount helper: it waits for a real process to end before the detach,
// and deletes only what belongs to it.

#include "app/UnmountHelper.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/tests/support/LogCapture.h"
#include "platform/tests/support/TempRoot.h"

extern char** environ;

namespace {

using zzapp::UnmountHelper;
using zzapp::UnmountHelperServices;
namespace fs = std::filesystem;

const char* const kTemporaryUuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The attach record of an image file as it is now.
zzplatform::AttachedImage recordOf(const std::string& image, const std::string& volume) {
  struct stat st = statOf(image);
  zzplatform::AttachedImage a{image, volume, "/dev/disk1"};
  a.imageDevice = st.st_dev;
  a.imageInode = st.st_ino;
  return a;
}

// Records the disk-image tool's starts; waits as the system does.
struct Recorder {
  std::mutex mutex;
  std::vector<std::vector<std::string>> detaches;

  UnmountHelperServices services(bool systemWait = true) {
    UnmountHelperServices s = UnmountHelperServices::system();
    if (!systemWait) s.waitForProcessExit = [](pid_t) { ADD_FAILURE() << "no wait expected"; };
    s.startDiskImageTool = [this](const std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex);
      detaches.push_back(args);
      return true;
    };
    return s;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return detaches.size();
  }
};

TEST(UnmountHelperThreadsTest, DetachesOnlyAfterTheParentHasGone) {
  zztest::TempRoot root;
  // A parent stand-in that lives until its standard input closes.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  pid_t parent = -1;
  ASSERT_EQ(posix_spawn(&parent, "/bin/cat", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);

  Recorder recorder;
  std::atomic<bool> done{false};
  std::thread helper([&] {
    UnmountHelper::run(parent, "/Volumes/Zadarizizo Installer", false, "", root / "Media/X.app",
                       recorder.services());
    done = true;
  });
  // While the parent lives, nothing has been detached.
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_FALSE(done.load());
  close(pipeFds[1]);  // the parent ends
  int status = 0;
  waitpid(parent, &status, 0);
  helper.join();
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_EQ(recorder.detaches[0],
            (std::vector<std::string>{"detach", "/Volumes/Zadarizizo Installer/", "-quiet"}));

  // A parent that has already gone: at once; a trailing slash is kept as it is.
  UnmountHelper::run(parent, "/Volumes/Y/", false, "", root / "Media/X.app", recorder.services());
  ASSERT_EQ(recorder.count(), 2u);
  EXPECT_EQ(recorder.detaches[1][1], "/Volumes/Y/");
}

TEST(UnmountHelperThreadsTest, WithoutPidOrVolumeNoDetachButStillCleansUp) {
  zztest::TempRoot root;
  root.mkdirs("tmp", 01777);
  // Without a volume there is no attach record to name the image: it stays.
  for (const auto& [pid, volume] : std::vector<std::pair<int, std::string>>{{-1, "/Volumes/V"},
                                                                             {55, ""}}) {
    const std::string folder = root.mkdirs(std::string("tmp/") + kTemporaryUuid + "/Install.app/Contents");
    const std::string image = root.write("Downloads/installer.dmg", "image");
    Recorder recorder;
    UnmountHelperServices services = recorder.services(false);
    const zzplatform::AttachedImage record = recordOf(image, "/Volumes/V");
    services.attachedImage = [&](const std::string& v, zzplatform::AttachedImage* out) {
      EXPECT_EQ(v, "/Volumes/V");
      *out = record;
      return true;
    };
    UnmountHelper::run(pid, volume, true, image, root / (std::string("tmp/") + kTemporaryUuid + "/Install.app"),
                       services);
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(fs::exists(image), volume.empty());
    EXPECT_FALSE(fs::exists(root / (std::string("tmp/") + kTemporaryUuid)));
    (void)folder;
  }
}

TEST(UnmountHelperThreadsTest, DeletesOnlyTheImageTheVolumeWasAttachedFrom) {
  zztest::TempRoot root;
  // Recorded by the attach: the image as it was then.
  const std::string image = root.write("Downloads/installer.dmg", "image");
  const std::string volume = root.mkdirs("Volumes/Installer");
  {
    zzplatform::AttachRecordStore store;
    ASSERT_EQ(store.open(), zzplatform::kDiskImageOk);
    ASSERT_EQ(store.save({recordOf(image, volume)}), zzplatform::kDiskImageOk);
  }
  // The user replaces it with a file of root's that they may not delete.
  const std::string precious = root.write("etc/precious", "keep");
  const std::string attached = root / "Downloads/attached.dmg";
  ASSERT_EQ(rename(image.c_str(), attached.c_str()), 0);
  ASSERT_EQ(link(precious.c_str(), image.c_str()), 0);
  Recorder recorder;
  UnmountHelper::run(-1, volume + "/", true, image, root / "Media/X.app", recorder.services(false));
  EXPECT_TRUE(fs::exists(image));
  EXPECT_TRUE(fs::exists(precious));

  // The attached file itself goes.
  ASSERT_EQ(unlink(image.c_str()), 0);
  ASSERT_EQ(rename(attached.c_str(), image.c_str()), 0);
  UnmountHelper::run(-1, volume + "/", true, image, root / "Media/X.app", recorder.services(false));
  EXPECT_FALSE(fs::exists(image));

  // A record from before device and inode were kept names no file.
  const std::string later = root.write("Downloads/later.dmg", "image");
  {
    zzplatform::AttachRecordStore store;
    ASSERT_EQ(store.open(), zzplatform::kDiskImageOk);
    ASSERT_EQ(store.save({zzplatform::AttachedImage{later, volume, "/dev/disk1"}}),
              zzplatform::kDiskImageOk);
  }
  UnmountHelper::run(-1, volume, true, later, root / "Media/X.app", recorder.services(false));
  EXPECT_TRUE(fs::exists(later));
}

TEST(UnmountHelperThreadsTest, DeletesTheImageOnlyWhenItIsTheCallersRegularFile) {
  zztest::TempRoot root;
  zevozo::testing::LogCapture log;
  const uid_t me = geteuid();

  auto remove = [&](const std::string& path, uid_t owner) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return UnmountHelper::deleteInstallerDmg(path, owner, st.st_dev, st.st_ino);
  };
  const std::string image = root.write("Downloads/a.dmg", "image");
  EXPECT_FALSE(UnmountHelper::deleteInstallerDmg(image, me, 0, 0));
  struct stat st = statOf(image);
  EXPECT_FALSE(UnmountHelper::deleteInstallerDmg(image, me, st.st_dev, st.st_ino + 1));
  EXPECT_TRUE(UnmountHelper::deleteInstallerDmg(image, me, st.st_dev, st.st_ino));
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(log.contains("Successfully deleted installer dmg file"));
  EXPECT_FALSE(log.contains("Invalid installer dmg location"));

  // A link: neither it nor its target goes.
  const std::string target = root.write("Documents/keep.txt", "keep");
  fs::create_symlink(target, root / "Downloads/link.dmg");
  EXPECT_FALSE(remove(root / "Downloads/link.dmg", me));
  EXPECT_TRUE(fs::is_symlink(root / "Downloads/link.dmg"));
  EXPECT_TRUE(fs::exists(target));
  // A link on the way is not crossed either.
  fs::create_symlink(root / "Documents", root / "Linked");
  EXPECT_FALSE(remove(root / "Linked/keep.txt", me));
  EXPECT_TRUE(fs::exists(target));

  // A folder, a missing path, an empty path.
  const std::string folder = root.mkdirs("Downloads/folder.dmg");
  EXPECT_FALSE(remove(folder, me));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_FALSE(remove(root / "Downloads/missing.dmg", me));
  EXPECT_FALSE(remove("", me));
  EXPECT_TRUE(log.contains("Invalid installer dmg location : " + (root / "Downloads/missing.dmg")));

  // Somebody else's file.
  const std::string other = root.write("Downloads/other.dmg", "image");
  EXPECT_FALSE(remove(other, me + 1));
  EXPECT_TRUE(fs::exists(other));
}

TEST(UnmountHelperThreadsTest, RemovesOnlyItsOwnUuidFolderInTheTemporaryFolder) {
  zztest::TempRoot root;
  root.mkdirs("tmp", 01777);
  const uid_t me = geteuid();
  const std::string copy = std::string("tmp/") + kTemporaryUuid;

  // Started by hand from an ordinary folder: that folder stays.
  root.mkdirs("Downloads/Install.app");
  root.write("Downloads/keep.txt", "keep");
  EXPECT_FALSE(UnmountHelper::removeTempAppCopyFolder(root / "Downloads/Install.app", me));
  EXPECT_TRUE(fs::exists(root / "Downloads/keep.txt"));

  // A UUID folder outside the temporary folder, a non-UUID folder inside it,
  // a UUID link inside it, and a UUID folder of another user.
  root.mkdirs(std::string("Downloads/") + kTemporaryUuid + "/Install.app");
  EXPECT_FALSE(UnmountHelper::removeTempAppCopyFolder(
      root / (std::string("Downloads/") + kTemporaryUuid + "/Install.app"), me));
  EXPECT_TRUE(fs::exists(root / (std::string("Downloads/") + kTemporaryUuid)));
  root.mkdirs("tmp/not-a-uuid/Install.app");
  EXPECT_FALSE(UnmountHelper::removeTempAppCopyFolder(root / "tmp/not-a-uuid/Install.app", me));
  EXPECT_TRUE(fs::exists(root / "tmp/not-a-uuid"));
  fs::create_symlink(root / "Downloads", root / copy);
  EXPECT_FALSE(UnmountHelper::removeTempAppCopyFolder(root / (copy + "/Install.app"), me));
  EXPECT_TRUE(fs::exists(root / "Downloads/keep.txt"));
  fs::remove(root / copy);
  root.mkdirs(copy + "/Install.app/Contents/MacOS");
  EXPECT_FALSE(UnmountHelper::removeTempAppCopyFolder(root / (copy + "/Install.app"), me + 1));
  EXPECT_TRUE(fs::exists(root / copy));

  // Its own copy folder goes, with everything in it.
  root.write(copy + "/Install.app/Contents/MacOS/Install", "program");
  EXPECT_TRUE(UnmountHelper::removeTempAppCopyFolder(root / (copy + "/Install.app"), me));
  EXPECT_FALSE(fs::exists(root / copy));

  EXPECT_TRUE(UnmountHelper::isUuidText("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(UnmountHelper::isUuidText("0F8FAD5B-D9CB-469F-A165-70867728950"));
  EXPECT_FALSE(UnmountHelper::isUuidText("0F8FAD5B_D9CB-469F-A165-70867728950E"));
  EXPECT_FALSE(UnmountHelper::isUuidText("0F8FAD5B-D9CB-469F-A165-70867728950G"));
}

}  // namespace
