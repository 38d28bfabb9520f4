// The built Install program in its bundle, run as a separate process in a
// private root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/tests/support/HelperProcess.h"
#include "platform/AttachRecordStore.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using zevozo::testing::HelperProcess;

// Names the folder under tmp that stands for a temporary copy of the program. The unmount test
// expects the whole folder to go, not just the bundle in it.
const char* const kUuid = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

std::string bundle() { return zztestbed::BinaryDir() + "/Install.app"; }

// Gives each test its own root folder and a way to run a program to its end and look at its output
// and exit code.
class InstallProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any program is started, and taken out again in TearDown so that it does not reach
    // other tests.
    setenv("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str(), 1);
    // Mode 01777 is that of a usual /tmp: everyone may write, and the sticky bit keeps users from
    // removing each other's entries.
    root.mkdirs("tmp", 01777);
  }
  void TearDown() override {
    unsetenv("ZADARIZIZO_CONSOLE_USER");
  }

  // Runs the program; its standard output and exit code.
  int run(const std::string& program, const std::vector<std::string>& args, std::string* out) {
    HelperProcess p;
    if (!p.start(program, args)) return -1;
    // Nothing is ever sent to the program, so its input is closed at once. A program that reads it
    // sees the end instead of waiting.
    p.closeInput();
    std::string text, line;
    // Reading stops at the first empty line. Each line gets its newline back, so a single line of
    // output comes out as that line plus "\n".
    for (;;) {
      line = p.readLine();
      if (line.empty()) break;
      text += line + "\n";
    }
    if (out) *out = text;
    const int status = p.wait();
    // A program ended by a signal gives -1, as does one that could not be started. Real exit codes
    // run from 0 to 255, so the two cannot be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  zztest::TempRoot root;
};

TEST_F(InstallProgramTest, BundleLayout) {
  EXPECT_TRUE(fs::is_regular_file(bundle() + "/Contents/MacOS/Install"));
  EXPECT_TRUE(fs::is_regular_file(bundle() + "/Contents/Info.plist"));
  EXPECT_TRUE(fs::is_regular_file(bundle() + "/Contents/Resources/config.xml"));
}

TEST_F(InstallProgramTest, ExtractRunWithoutEmbeddedData) {
  std::string out;
  // Finding no embedded data is not an error for the exit code, which stays 0. Only the message
  // and the absent output file tell of it.
  EXPECT_EQ(run(bundle() + "/Contents/MacOS/Install",
                {"--extractEmbeddedData=1", "--outputPath=" + (root / "details.json")}, &out),
            0);
  EXPECT_EQ(out, "Embedded data not found.\n");
  EXPECT_FALSE(fs::exists(root / "details.json"));
}

TEST_F(InstallProgramTest, UnmountHelperCopyRemovesItselfAndTheImage) {
  const std::string copy = root / (std::string("tmp/") + kUuid + "/Install.app");
  fs::create_directories(copy);
  // Symbolic links inside the bundle are copied as links, so the copy has the same layout as the
  // original.
  fs::copy(bundle(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string image = root.write("Downloads/installer.dmg", "image");
  // Attached at the volume: the record names the image file.
  {
    struct stat st {};
    // The record needs the device and inode of the very file just written, so these are read from
    // the file and not made up.
    ASSERT_EQ(lstat(image.c_str(), &st), 0);
    zzplatform::AttachedImage record{image, root / "Volumes/Zz", "/dev/disk1"};
    record.imageDevice = st.st_dev;
    record.imageInode = st.st_ino;
    zzplatform::AttachRecordStore store;
    ASSERT_EQ(store.open(), zzplatform::kDiskImageOk);
    // The record has to be saved before the program runs, as that is a separate process and can
    // only find it in the store.
    ASSERT_EQ(store.save({record}), zzplatform::kDiskImageOk);
  }
  // A parent that has gone already.
  HelperProcess gone;
  ASSERT_TRUE(gone.start("/bin/true", {}));
  // The process id is read before the wait. Once the wait is over the process has ended and been
  // collected, so the id names a parent that no longer runs.
  const pid_t parent = gone.pid();
  gone.wait();

  EXPECT_EQ(run(copy + "/Contents/MacOS/Install",
                {"--parentPID=" + std::to_string(parent), "--volumeName=" + (root / "Volumes/Zz"),
                 "--deleteDmgPath=" + image},
                nullptr),
            0);
  EXPECT_FALSE(fs::exists(root / (std::string("tmp/") + kUuid)));
  EXPECT_FALSE(fs::exists(image));
}

TEST_F(InstallProgramTest, StartedByHandTheUnmountOptionsDeleteNothingElse) {
  // The build's own bundle is not a temporary copy: it stays.
  const std::string image = root.write("Downloads/installer.dmg", "image");
  // The path handed over is a link to the image. The image behind it has to survive, which is
  // checked below.
  fs::create_symlink(image, root / "Downloads/link.dmg");
  // Here the parent id is -1 and no attach record was saved, yet the exit code is still 0.
  EXPECT_EQ(run(bundle() + "/Contents/MacOS/Install",
                {"--parentPID=-1", "--volumeName=/Volumes/Zz",
                 "--deleteDmgPath=" + (root / "Downloads/link.dmg")},
                nullptr),
            0);
  EXPECT_TRUE(fs::exists(bundle() + "/Contents/MacOS/Install"));
  EXPECT_TRUE(fs::exists(image));
}

}  // namespace
