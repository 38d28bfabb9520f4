// Well-known folders, folder creation, the delete guard and volumes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FileUtils.h"
#include "core/LoginUserSwitch.h"
#include "core/tests/support/LogCapture.h"
#include "platform/ConsoleUser.h"
#include "platform/PathText.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TestFiles.h"

namespace {

using zztest::TempRoot;

// Uses lstat, so a symbolic link is reported as itself and not as its target. A failure is
// recorded without stopping the test, and the caller then gets a zeroed structure.
struct stat statOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

using zztestbed::pathExists;

// A private root with this process's own user at the console.
class FileUtilsFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self_));
    // The overwrite flag matters: tests in this process set the variable to other values, such as
    // "-", and nothing restores it afterwards.
    setenv("ZADARIZIZO_CONSOLE_USER", self_.name.c_str(), 1);
    // The home from the user database is moved under the private root by hand and then normalized,
    // because the tests compare paths as text and a doubled slash would fail them.
    home_ = zzplatform::LexicallyNormal(root_.path() + self_.homeInDb);
  }
  // Declared first and built before SetUp runs, so the root exists by the time home_ is derived
  // from it.
  TempRoot root_;
  zzplatform::UserInfo self_;
  std::string home_;
};

TEST_F(FileUtilsFoldersTest, SpecialFolderTable) {
  const std::string R = root_.path();
  const std::string H = home_;
  const std::string AS = R + "/Library/Application Support";
  const std::string HAS = H + "/Library/Application Support";
  // Expected paths are compared character by character, including trailing slashes and the
  // unresolved "/../" of kLaunchAgents, which leads from Application Support to its sibling
  // LaunchAgents. Alias kinds have to give exactly the same text as the kind they mirror.
  struct Case {
    SpecialFolderKind kind;
    std::string path;
  } cases[] = {
      {SpecialFolder::kApplications, R + "/Applications"},
      {SpecialFolder::kApplicationSupport, AS},
      {SpecialFolder::kApplicationSupportAlias, AS},
      {SpecialFolder::kHome, H},
      {SpecialFolder::kConsoleUserHome, H},
      {SpecialFolder::kDocuments, H + "/Documents"},
      {SpecialFolder::kUserApplicationSupport, HAS},
      {SpecialFolder::kSharedUsers, R + "/Users/Shared"},
      {SpecialFolder::kUtilities, R + "/Applications/Utilities"},
      {SpecialFolder::kLaunchAgents, AS + "/../LaunchAgents/"},
      {SpecialFolder::kTemporary, R + "/tmp"},
      {SpecialFolder::kMakerCommon, AS + "/Zaruz"},
      {SpecialFolder::kMakerCommonAlias, AS + "/Zaruz"},
      {SpecialFolder::kMakerCommonSecondAlias, AS + "/Zaruz"},
      {SpecialFolder::kUserMaker, HAS + "/Zaruz"},
      {SpecialFolder::kSharedMaker, R + "/Users/Shared/Zaruz"},
      {SpecialFolder::kFramework, AS + "/Zaruz/Zevozo"},
      {SpecialFolder::kUserFramework, HAS + "/Zaruz/Zevozo"},
      {SpecialFolder::kSharedFramework, R + "/Users/Shared/Zaruz/Zevozo"},
      {SpecialFolder::kRavorUtilities, R + "/Applications/Utilities/Ravor Azaredozide Zevurid/"},
      {SpecialFolder::kFrameworkRerida, AS + "/Zaruz/Zevozo/Rerida"},
      {SpecialFolder::kUserFrameworkRerida, HAS + "/Zaruz/Zevozo/Rerida"},
      {SpecialFolder::kVudRefs, AS + "/Zaruz/RavorAzaredozideZevurid/VUDRefs"},
      {SpecialFolder::kZirRefs, AS + "/Zaruz/ZIRRefs"},
      {SpecialFolder::kZirRefsAlias, AS + "/Zaruz/ZIRRefs"},
      {SpecialFolder::kDesktopCommon, AS + "/Zaruz/Dizov Ovovova Vazeda"},
      {SpecialFolder::kDesktopCommonAlias, AS + "/Zaruz/Dizov Ovovova Vazeda"},
      {SpecialFolder::kFamilyUtilities, R + "/Applications/Utilities/Duzid Ozozeveded/"},
      {SpecialFolder::kFamilyUtilitiesAlias, R + "/Applications/Utilities/Duzid Ozozeveded/"},
      {SpecialFolder::kPreferences, R + "/Library/Preferences"},
      {SpecialFolder::kUserPreferences, H + "/Library/Preferences"},
      {SpecialFolder::kUserLogs, H + "/Library/Logs"},
      {SpecialFolder::kLibrary, R + "/Library"},
      {SpecialFolder::kUserLibrary, H + "/Library"},
      {SpecialFolder::kDesktop, H + "/Desktop"},
      {SpecialFolder::kDownloads, H + "/Downloads"},
  };
  for (const Case& c : cases) {
    // Starts with a value that matches no row, so a call that returns true without filling in the
    // path is caught.
    std::string path = "before";
    EXPECT_TRUE(FileUtils::getSpecialFolderPath(c.kind, path)) << static_cast<int>(c.kind);
    EXPECT_EQ(path, c.path) << "kind " << static_cast<int>(c.kind);
  }
  // The standard folder under a kind is made; the suffix is not.
  EXPECT_TRUE(pathExists(AS));
  // The loop above only asked for paths, so the folders checked from here on were made as a side
  // effect of asking.
  EXPECT_TRUE(pathExists(HAS));
  EXPECT_FALSE(pathExists(AS + "/Zaruz"));
  // Log folders are private to the user; the mask 07777 also takes in the set-id and sticky bits,
  // so none of those may be set.
  EXPECT_EQ(statOf(H + "/Library/Logs").st_mode & 07777, 0700u);

  // Numbers that stand for no folder, inside the range as well as below and above it. The call
  // must return false and leave the output string alone.
  for (int kind : {1, 4, 5, 6, 7, 8, 12, 15, -1, 46, 1000}) {
    std::string path = "unchanged";
    EXPECT_FALSE(FileUtils::getSpecialFolderPath(static_cast<SpecialFolderKind>(kind), path))
        << kind;
    EXPECT_EQ(path, "unchanged") << kind;
  }

  // The running program is not in a bundle: kind 19 is the executable, 20 its folder.
  std::string program, folder;
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kRunningBundle, program));
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kRunningBundleFolder, folder));
  EXPECT_NE(program.find("zz_core_tests"), std::string::npos);
  // Compares the folder plus a slash with the start of the program path. With folder "/b/bin" (6
  // characters), the first 7 characters of "/b/bin/zz_core_tests" are "/b/bin/", so the folder has
  // to end exactly at a path separator.
  EXPECT_EQ(folder + "/", program.substr(0, folder.size() + 1));
}

TEST_F(FileUtilsFoldersTest, HomeKindsWithoutAConsoleUserAndKind41Failure) {
  // "-" stands for nobody being logged in at the console; both home kinds then fall back to the
  // home of the user running this process.
  setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  std::string nine, ten;
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kHome, nine));
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kConsoleUserHome, ten));
  EXPECT_EQ(nine, home_);
  EXPECT_EQ(ten, nine);

  // ~/Library exists as a file: kind 41 cannot make its folders.
  root_.write(home_.substr(root_.path().size() + 1) + "/Library", "not a folder");
  std::string logs = "unchanged";
  EXPECT_FALSE(FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, logs));
  EXPECT_EQ(logs, "unchanged");
}

TEST_F(FileUtilsFoldersTest, GetOrCreateLeavesAnExistingFolderAlone) {
  std::string p;
  ASSERT_TRUE(FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserMaker, p, true));
  EXPECT_EQ(statOf(p).st_mode & 07777, 0755u);
  // A mode that differs from the 0755 of a new folder, so a second call that reset permissions
  // would show.
  chmod(p.c_str(), 0700);
  ASSERT_TRUE(FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserMaker, p, true));
  EXPECT_EQ(statOf(p).st_mode & 07777, 0700u);

  // The last argument is false here and true above; the folder is made in both cases.
  ASSERT_TRUE(FileUtils::getOrCreateSpecialFolder(SpecialFolder::kFramework, p, false));
  EXPECT_EQ(p, root_.path() + "/Library/Application Support/Zaruz/Zevozo");
  EXPECT_TRUE(pathExists(p));

  p = "unchanged";
  EXPECT_FALSE(FileUtils::getOrCreateSpecialFolder(static_cast<SpecialFolderKind>(12), p, false));
  EXPECT_EQ(p, "unchanged");
}

TEST_F(FileUtilsFoldersTest, CreateDirectoryMakesParentsAndReportsFailure) {
  zevozo::testing::LogCapture log;
  // The doubled slash and the "." must not turn into folders of their own: the result is a/b/c/d.
  std::string deep = root_ / "a/b//c/./d";
  EXPECT_TRUE(FileUtils::createDirectory(deep, false));
  EXPECT_TRUE(pathExists(root_ / "a/b/c/d"));
  EXPECT_TRUE(FileUtils::createDirectoryAtPath(deep));  // existing folder

  // Folder a exists already, so p and q are both new and both get 0775; the log names a as the
  // parent found.
  EXPECT_TRUE(FileUtils::createDirectoryAtPath(root_ / "a/p/q", nullptr, true));
  EXPECT_EQ(statOf(root_ / "a/p").st_mode & 07777, 0775u);
  EXPECT_EQ(statOf(root_ / "a/p/q").st_mode & 07777, 0775u);
  EXPECT_TRUE(log.contains(" shouldSetPermission is true, parent folder found  =  " + (root_ / "a") + " "));
  // The owner is taken from folder a, which this process made, so it is the effective user.
  EXPECT_TRUE(log.contains("shouldSetPermission is true,owner =" + std::to_string(geteuid())));

  std::string file = root_.write("f", "x");
  EXPECT_FALSE(FileUtils::createDirectoryAtPath(file + "/sub"));
  EXPECT_TRUE(log.contains("Failed to create directory at path ex " + file + "/sub "));
  // The climb goes from f/sub/x to f/sub to f and stops at the first thing that exists, even
  // though f is a plain file. An empty path gives an empty result.
  EXPECT_EQ(FileUtils::getNearestExistingFolder(file + "/sub/x"), file);
  EXPECT_EQ(FileUtils::getNearestExistingFolder(""), "");
}

// Every form of a protected folder is refused; nothing is removed. Only paths
// under the private root are handed to deleteDirectory; the system's own are
// asked of isSpecialPath.
TEST_F(FileUtilsFoldersTest, DeleteDirectoryRefusesProtectedPaths) {
  // The protected folders are made for real first, because each case below also checks that its
  // path still exists after the refusal.
  const std::string R = root_.path();
  for (const char* p : {"Applications", "Library/Application Support", "Library/Preferences",
                        "System", "Users", "usr/local", "var", "bin", "sbin", "etc", "private"})
    root_.mkdirs(p);
  root_.mkdirs(home_.substr(R.size() + 1));
  // A link to a protected folder counts as protected itself, so giving the folder another name
  // does not get round the guard.
  std::string alias = root_ / "alias";
  ASSERT_EQ(symlink((R + "/Library").c_str(), alias.c_str()), 0);

  // The same folder comes in several spellings, with trailing or doubled slashes, "." or "..", so
  // the guard has to resolve the text before comparing. The private root takes the place of "/"
  // and is refused as a volume root.
  struct Case {
    std::string path;
    const char* reason;
  } mapped[] = {
      {R, "Volume Root"},
      {R + "/", "Volume Root"},
      {R + "/Applications", "System path"},
      {R + "/Applications/", "System path"},
      {R + "//Library", "System path"},
      {R + "/usr/../usr", "System path"},
      {R + "/Users/", "System path"},
      {R + "/Library/Application Support", "System path"},
      {R + "/usr/local/.", "System path"},
      {R + "/private", "System path"},
      {alias, "System path"},
      {home_, "User home folder"},
      {home_ + "/", "User home folder"},
  };
  for (const Case& c : mapped) {
    // A new capture for each case, so a message from an earlier spelling cannot satisfy the
    // checks.
    zevozo::testing::LogCapture log;
    EXPECT_FALSE(FileUtils::deleteDirectory(c.path, true, false, nullptr, true, true)) << c.path;
    EXPECT_TRUE(pathExists(c.path)) << c.path;
    EXPECT_TRUE(log.contains("Directory to delete: " + c.path + " is a special path, skipping."));
    // The messages repeat the path as the caller wrote it, not in its normalized form.
    EXPECT_TRUE(log.contains("Path " + c.path + " is a special path: " + c.reason)) << c.path;
  }

  // These are paths of the real system, so they are only asked about and never handed to a delete.
  // "/tmp/.." resolves to "/" and is special, while folders one level below a protected one, such
  // as "/usr/share", are not.
  struct Literal {
    const char* path;
    bool special;
  } literal[] = {
      {"/", true},          {"//", true},          {"/Applications/", true},
      {"//Library", true},  {"/usr/../usr", true}, {"/usr/local/", true},
      {"/Users/", true},    {"/etc", true},        {"/proc", true},
      {"/bin", true},       {"/tmp/..", true},     {"/Library/Caches", false},
      {"/usr/share", false},
  };
  for (const Literal& c : literal)
    EXPECT_EQ(FileUtils::isSpecialPath(c.path), c.special) << c.path;
  // The home is recognized in its plain form from the user database too, not just under the
  // private root.
  EXPECT_TRUE(FileUtils::isSpecialPath(self_.homeInDb));

  // An ordinary folder under a protected one is not protected.
  std::string caches = root_.mkdirs("Library/Caches/x");
  EXPECT_TRUE(FileUtils::deleteDirectory(R + "/Library/Caches", true, false, nullptr, false, true));
  EXPECT_FALSE(pathExists(caches));
}

TEST_F(FileUtilsFoldersTest, DeleteDirectoryRemovesTreesWithoutFollowingLinks) {
  zevozo::testing::LogCapture log;
  std::string keep = root_.write("outside/keep.txt", "keep");
  root_.write("tree/sub/file.txt", "x");
  // The link sits inside the tree and leads out of it: a recursive delete that followed it would
  // also empty the folder outside.
  ASSERT_EQ(symlink((root_ / "outside").c_str(), (root_ / "tree/sub/out").c_str()), 0);

  // Not recursive and not empty: false, silently.
  EXPECT_FALSE(FileUtils::deleteDirectory(root_ / "tree", false, false, nullptr, true, true));
  EXPECT_TRUE(log.lines().empty());
  // The refusal comes before anything is removed, so the tree is still complete and not half
  // deleted.
  EXPECT_TRUE(pathExists(root_ / "tree/sub/file.txt"));

  EXPECT_TRUE(FileUtils::deleteDirectory(root_ / "tree", true, false, nullptr, true, true));
  EXPECT_FALSE(pathExists(root_ / "tree"));
  EXPECT_EQ(TempRoot::read(keep), "keep");
  // The recursive flag is logged as a digit, hence the 1.
  EXPECT_TRUE(log.contains("Successfully deleted directory from path: " + (root_ / "tree") +
                           ". Recursive: 1"));

  // Not recursive on a plain file or an empty folder removes it.
  std::string file = root_.write("plain.txt", "x");
  EXPECT_TRUE(FileUtils::deleteDirectory(file, false, false, nullptr, false, true));
  EXPECT_FALSE(pathExists(file));
  std::string empty = root_.mkdirs("empty");
  EXPECT_TRUE(FileUtils::deleteDirectory(empty, false, false, nullptr, false, true));
  EXPECT_FALSE(pathExists(empty));

  // A path that does not exist counts as a failure, not as already deleted.
  EXPECT_FALSE(FileUtils::deleteDirectory(root_ / "missing", true, false, nullptr, true, true));
  EXPECT_TRUE(log.contains("Failed to remove file. Error: "));
  // The path is told on a line of its own.
  EXPECT_TRUE(log.contains("Folder not removed: " + (root_ / "missing")));
  EXPECT_FALSE(FileUtils::deleteDirectory("", true, false, nullptr, true, false));
}

TEST_F(FileUtilsFoldersTest, VolumesAndMountPoints) {
  // Needs a Linux system with /proc mounted. The mount point is matched as text, which is why
  // "/proc/" with its trailing slash is not a volume root.
  EXPECT_TRUE(FileUtils::isVolumeRoot("/"));
  EXPECT_TRUE(FileUtils::isVolumeRoot("/proc"));
  EXPECT_FALSE(FileUtils::isVolumeRoot("/proc/"));
  // The private root lies inside another volume, so it is no mount point, although deleteDirectory
  // refuses it as a volume root.
  EXPECT_FALSE(FileUtils::isVolumeRoot(root_.path()));

  std::string here, deep = "unchanged";
  ASSERT_TRUE(FileUtils::getVolumeMountPoint(root_.path(), here));
  // For a missing path the search uses the closest folder that exists, here the root itself, so
  // both answers agree. Relative and empty paths have no such starting point and fail.
  ASSERT_TRUE(FileUtils::getVolumeMountPoint(root_ / "no/such/folder", deep));
  EXPECT_EQ(deep, here);
  deep = "unchanged";
  EXPECT_FALSE(FileUtils::getVolumeMountPoint("relative/path", deep));
  EXPECT_FALSE(FileUtils::getVolumeMountPoint("", deep));
  EXPECT_EQ(deep, "unchanged");

  // Starts as true, so the false expected below can only have been written by the call.
  bool sensitive = true;
  ASSERT_TRUE(FileUtils::isVolumeCaseSensitive(root_.path(), sensitive));
  EXPECT_FALSE(sensitive);
  EXPECT_FALSE(FileUtils::isVolumeCaseSensitive(root_ / "missing", sensitive));
}

TEST(LoginUserSwitchTest, HoldsTheLockAndSwitchesNothing) {
  uid_t before = geteuid();
  {
    LoginUserSwitch outer;
    LoginUserSwitch inner;  // the same thread may nest
    EXPECT_FALSE(outer.switched());
    // The value -1 is the mark for no saved user: nothing was switched, so there is nothing to
    // restore when the objects go.
    EXPECT_EQ(inner.savedEffectiveUid(), static_cast<uid_t>(-1));
    EXPECT_EQ(geteuid(), before);
  }
  EXPECT_TRUE(LoginUserSwitch::lock().try_lock());
  // Pairs with the try_lock above; without it the lock would stay held for the tests that follow.
  LoginUserSwitch::lock().unlock();
}

// ---- As root, for another user ---------------------------------------------

class FileUtilsOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so the tests below can count on running as root
    // with an existing "nobody" account.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders for another user";
    if (!zzplatform::LookupUserByName("nobody", &nobody_)) GTEST_SKIP() << "no user 'nobody'";
    setenv("ZADARIZIZO_CONSOLE_USER", "nobody", 1);
    home_ = zzplatform::LexicallyNormal(nobody_.home);
  }
  TempRoot root_;
  zzplatform::UserInfo nobody_;
  std::string home_;
};

TEST_F(FileUtilsOwnershipTest, InheritedOwnerAndMode) {
  // The parent has mode 0750 while the new folders are expected at 0775: owner and group come from
  // the parent, the mode does not.
  std::string parent = root_.mkdirs("shared", 0750);
  ASSERT_EQ(chown(parent.c_str(), nobody_.uid, nobody_.gid), 0);
  ASSERT_TRUE(FileUtils::createDirectoryAtPath(parent + "/a/b", nullptr, true));
  for (const std::string& p : {parent + "/a", parent + "/a/b"}) {
    struct stat st = statOf(p);
    EXPECT_EQ(st.st_uid, nobody_.uid) << p;
    EXPECT_EQ(st.st_gid, nobody_.gid) << p;
    EXPECT_EQ(st.st_mode & 07777, 0775u) << p;
  }
  // Without inheritance: this process's own user.
  ASSERT_TRUE(FileUtils::createDirectoryAtPath(parent + "/plain"));
  // The parent belongs to nobody, yet the new folder belongs to root, because inheritance was not
  // asked for.
  EXPECT_EQ(statOf(parent + "/plain").st_uid, 0u);
}

TEST_F(FileUtilsOwnershipTest, UserFoldersAndFilesBelongToTheConsoleUser) {
  std::string framework, maker, logs;
  ASSERT_TRUE(FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserMaker, maker, true));
  ASSERT_TRUE(FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserFramework, framework, true));
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, logs));
  EXPECT_EQ(framework, home_ + "/Library/Application Support/Zaruz/Zevozo");
  // Checks every level from the home down, since a single intermediate folder left to root would
  // lock the user out of changing it.
  for (const std::string& p : {home_, home_ + "/Library", home_ + "/Library/Application Support",
                               maker, framework, logs}) {
    EXPECT_EQ(statOf(p).st_uid, nobody_.uid) << p;
  }
  // The maker and framework folders are open for reading at 0755, while Library and the logs, made
  // on the same way down, stay at 0700.
  EXPECT_EQ(statOf(maker).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(framework).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(logs).st_mode & 07777, 0700u);
  EXPECT_EQ(statOf(home_ + "/Library").st_mode & 07777, 0700u);

  // A folder made inside the home by a plain call is the user's too.
  ASSERT_TRUE(FileUtils::createDirectory(logs + "/Zadarizizo/RUV", false));
  // Unlike the plain folder in the shared tree above, which went to root, a path inside the home
  // takes the console user as owner without being told to.
  EXPECT_EQ(statOf(logs + "/Zadarizizo").st_uid, nobody_.uid);

  ASSERT_TRUE(FileUtils::writeStringToFile(framework + "/id", "{GUID}", nullptr, true));
  struct stat st = statOf(framework + "/id");
  // The process runs as root, so without a change of owner the file would be root's and the user
  // could not rewrite it.
  EXPECT_EQ(st.st_uid, nobody_.uid);
  EXPECT_EQ(TempRoot::read(framework + "/id"), "{GUID}");
}

TEST_F(FileUtilsOwnershipTest, ALinkPlantedInTheHomeIsNotFollowed) {
  std::string support;
  // Asking for the path also makes the folder, which has to exist before the link can be placed in
  // it.
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kUserApplicationSupport, support));
  std::string elsewhere = root_.mkdirs("elsewhere");
  ASSERT_EQ(symlink(elsewhere.c_str(), (support + "/Zaruz").c_str()), 0);

  std::string p;
  // A process running as root could write wherever the link leads. Making a special folder,
  // writing a file and making a plain folder are each tried through it; each must fail and leave
  // nothing in the target.
  EXPECT_FALSE(FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserFramework, p, true));
  EXPECT_FALSE(pathExists(elsewhere + "/Zevozo"));
  EXPECT_FALSE(FileUtils::writeStringToFile(support + "/Zaruz/id", "x", nullptr, true));
  EXPECT_FALSE(pathExists(elsewhere + "/id"));
  EXPECT_FALSE(FileUtils::createDirectory(support + "/Zaruz/made", false));
  EXPECT_FALSE(pathExists(elsewhere + "/made"));

  std::string victim = root_.write("elsewhere/victim/keep.txt", "keep");
  // Here the link is a middle part of the path, so the delete is refused; below, the link is the
  // last part and is removed itself.
  EXPECT_FALSE(FileUtils::deleteDirectory(support + "/Zaruz/victim", true, false, nullptr, true, true));
  EXPECT_TRUE(pathExists(victim));
  // The link itself may go: that touches nothing it points to.
  EXPECT_TRUE(FileUtils::deleteDirectory(support + "/Zaruz", true, false, nullptr, true, true));
  EXPECT_FALSE(pathExists(support + "/Zaruz"));
  EXPECT_TRUE(pathExists(victim));
}

}  // namespace
