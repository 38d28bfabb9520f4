// Path text, links and writing, contents, copies and bundles.

#include "core/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/tests/support/LogCapture.h"
#include "platform/OwnedPath.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TestFiles.h"

namespace {

using zztest::TempRoot;

using zztestbed::permissionsOf;

using zztestbed::pathExists;

TEST(FileUtilsTest, PathTextTable) {
  struct Append {
    const char* path;
    const char* component;
    bool ok;
    const char* out;
  } appends[] = {
      {"/a/", "/b", true, "/a/b"},   {"/a", "b", true, "/a/b"},    {"/a", "///b/c", true, "/a/b/c"},
      {"/a", "//", true, "/a/"},     {"/a", "", false, "/a"},      {"", "b", false, ""},
      {"a", "b/", true, "a/b/"},
  };
  for (const Append& c : appends) {
    std::string p = c.path;
    EXPECT_EQ(FileUtils::appendPathComponent(p, c.component), c.ok) << c.path << " + " << c.component;
    EXPECT_EQ(p, c.out) << c.path << " + " << c.component;
  }

  struct Parent {
    const char* path;
    const char* out;
  } parents[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"},  {"/", "/"},     {"//", "/"},
      {"a", "."},     {"a/b", "a"},    {"a//b", "a"}, {"//a//b//", "//a"},
  };
  for (const Parent& c : parents) {
    std::string p = c.path;
    EXPECT_TRUE(FileUtils::removeLastPathComponent(p));
    EXPECT_EQ(p, c.out) << c.path;
  }
  std::string empty;
  EXPECT_FALSE(FileUtils::removeLastPathComponent(empty));

  std::string name = "untouched";
  EXPECT_TRUE(FileUtils::getLastPathComponent("/a/b.txt", name));
  EXPECT_EQ(name, "b.txt");
  EXPECT_TRUE(FileUtils::getLastPathComponent("/a/", name));
  EXPECT_EQ(name, "");
  name = "untouched";
  EXPECT_TRUE(FileUtils::getLastPathComponent("plain", name));
  EXPECT_EQ(name, "untouched");

  EXPECT_EQ(FileUtils::replaceFileExtension("/a.b/c", ".txt"), "/a.txt");
  EXPECT_EQ(FileUtils::replaceFileExtension("/a/c", ".txt"), "/a/c.txt");
  EXPECT_EQ(FileUtils::replaceFileExtension("/a/c.tar.gz", "zip"), "/a/c.tarzip");
}

TEST(FileUtilsTest, CheckPathForLinks) {
  TempRoot tmp(false);
  std::string real = tmp.mkdirs("real/sub");
  std::string file = tmp.write("real/sub/file", "x");
  ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (tmp / "filelink").c_str()), 0);
  ASSERT_EQ(link(file.c_str(), (tmp / "hard").c_str()), 0);

  struct Case {
    std::string path;
    bool parents, hard;
    int status;
  } cases[] = {
      {file, true, false, kPathNoLink},
      {tmp / "link/sub/file", true, false, kPathParentIsLink},
      {tmp / "link/sub/file", false, false, kPathNoLink},
      {tmp / "link/sub/missing", true, false, kPathParentIsLink},
      {tmp / "filelink", true, true, kPathIsLink},
      {tmp / "link", true, false, kPathIsLink},
      {tmp / "hard", false, true, kPathHasHardLinks},
      {tmp / "hard", false, false, kPathNoLink},
      {real, true, true, kPathNoLink},  // a folder's link count is not hard links
      {"relative/below/x", true, true, kPathNoLink},
      {"/var/anything", true, false, kPathNoLink},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileUtils::checkPathForLinks(c.path, c.parents, c.hard), c.status) << c.path;
}

TEST(FileUtilsTest, WriteStringToFileNeverWritesThroughALink) {
  TempRoot tmp(false);
  std::string victim = tmp.write("victim.txt", "victim");
  std::string target = tmp / "dir/out.txt";
  tmp.mkdirs("dir");

  for (bool skip : {false, true}) {
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    EXPECT_TRUE(FileUtils::writeStringToFile(target, "data", nullptr, skip)) << skip;
    EXPECT_FALSE(FileUtils::isSymbolicLink(target));
    EXPECT_EQ(TempRoot::read(target), "data");
    EXPECT_EQ(TempRoot::read(victim), "victim");
    ASSERT_EQ(unlink(target.c_str()), 0);
  }

  // Below a linked folder: refused with the check, nothing written there.
  ASSERT_EQ(symlink((tmp / "dir").c_str(), (tmp / "dirlink").c_str()), 0);
  EXPECT_FALSE(FileUtils::writeStringToFile(tmp / "dirlink/new.txt", "x"));
  EXPECT_FALSE(pathExists(tmp / "dir/new.txt"));

  EXPECT_FALSE(FileUtils::writeStringToFile("", "x"));
  EXPECT_FALSE(FileUtils::writeStringToFile(tmp / "dir", "x"));  // a folder
  EXPECT_FALSE(FileUtils::writeStringToFile(tmp / "missing/x.txt", "x"));
}

TEST(FileUtilsTest, WriteStringToFileModesAndNoLeftovers) {
  TempRoot tmp(false);
  std::string fresh = tmp / "fresh.txt";
  ASSERT_TRUE(FileUtils::writeStringToFile(fresh, std::string("a\0b", 3)));
  EXPECT_EQ(TempRoot::read(fresh), std::string("a\0b", 3));
  EXPECT_EQ(permissionsOf(fresh), 0666u & ~zzplatform::ProcessUmask());

  std::string secret = tmp.write("secret.txt", "old");
  chmod(secret.c_str(), 0600);
  ASSERT_TRUE(FileUtils::writeStringToFile(secret, "new"));
  EXPECT_EQ(permissionsOf(secret), 0600u);
  EXPECT_EQ(TempRoot::read(secret), "new");

  ASSERT_TRUE(FileUtils::writeStringToFile(secret, ""));
  EXPECT_EQ(TempRoot::read(secret), "");

  // New content never inherits a set-id or sticky bit of what was there.
  chmod(secret.c_str(), 07755);
  ASSERT_TRUE(FileUtils::writeStringToFile(secret, "#!/bin/sh\n"));
  EXPECT_EQ(permissionsOf(secret), 0755u);

  std::vector<std::string> all;
  FileUtils::getFolderContents(tmp.path(), all, true);
  EXPECT_EQ(all.size(), 2u);
}

TEST(FileUtilsTest, ReadFileToStringDecodes) {
  TempRoot tmp(false);
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"\xEF\xBB\xBFwith bom", "with bom"},
      {std::string("\xFF\xFEH\0\xE9\0", 6), "H\xC3\xA9"},
      {std::string("\xFE\xFF\0H\xD8\x3D\xDE\x00", 8), "H\xF0\x9F\x98\x80"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string p = tmp.write("f", c.bytes);
    std::string text = "before";
    EXPECT_TRUE(FileUtils::readFileToString(p, text));
    EXPECT_EQ(text, c.text);
  }
  std::string text = "unchanged";
  tmp.write("broken", std::string("\xFF\xFE\x00\xD8", 4));  // lone high surrogate
  EXPECT_FALSE(FileUtils::readFileToString(tmp / "broken", text));
  EXPECT_FALSE(FileUtils::readFileToString(tmp / "missing", text));
  EXPECT_FALSE(FileUtils::readFileToString(tmp.path(), text));
  EXPECT_EQ(text, "unchanged");
}

TEST(FileUtilsTest, ChecksSizesAndPermissions) {
  TempRoot tmp(false);
  std::string file = tmp.write("f.txt", "12345");
  chmod(file.c_str(), 0640);
  std::string sticky = tmp.mkdirs("sticky", 01777);
  ASSERT_EQ(symlink("f.txt", (tmp / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tmp / "dangling").c_str()), 0);

  bool isDir = true;
  EXPECT_TRUE(FileUtils::isDirectory(file, isDir));
  EXPECT_FALSE(isDir);
  EXPECT_FALSE(FileUtils::isDirectory(tmp / "missing", isDir));
  EXPECT_FALSE(isDir);
  isDir = false;
  EXPECT_TRUE(FileUtils::isDirectory(sticky, isDir));
  EXPECT_TRUE(isDir);
  EXPECT_FALSE(FileUtils::pathExists(tmp / "dangling"));
  EXPECT_TRUE(FileUtils::isSymbolicLink(tmp / "dangling"));
  EXPECT_FALSE(FileUtils::isSymbolicLink(file));

  uint64_t size = 99;
  EXPECT_TRUE(FileUtils::getFileSize(file, size));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(FileUtils::getFileSize(tmp / "link", size));
  EXPECT_EQ(size, 5u);  // the link's own size: "f.txt"
  EXPECT_FALSE(FileUtils::getFileSize(tmp / "missing", size));
  EXPECT_EQ(size, 0u);

  std::string text;
  EXPECT_TRUE(FileUtils::getPosixPermissions(file, text));
  EXPECT_EQ(text, "416");
  EXPECT_TRUE(FileUtils::getPosixPermissions(sticky, text));
  EXPECT_EQ(text, "1023");
  EXPECT_TRUE(FileUtils::getPosixPermissions(tmp / "link", text));
  EXPECT_EQ(text, "511");
  EXPECT_FALSE(FileUtils::getPosixPermissions("", text));

  // deleteFile: nothing there (a dangling link counts as nothing) is success.
  EXPECT_TRUE(FileUtils::deleteFile(tmp / "missing"));
  EXPECT_TRUE(FileUtils::deleteFile(tmp / "link"));
  EXPECT_FALSE(pathExists(tmp / "link"));
  EXPECT_TRUE(pathExists(file));
  tmp.write("sticky/inside", "x");
  EXPECT_FALSE(FileUtils::deleteFile(sticky));
  EXPECT_TRUE(FileUtils::deleteFile(file));
  EXPECT_FALSE(pathExists(file));
}

TEST(FileUtilsTest, FolderContentsAndExtensions) {
  TempRoot tmp(false);
  const std::string F = tmp / "lib";
  tmp.write("lib/a.dylib", "");
  tmp.write("lib/.dylib", "");
  tmp.write("lib/b.DYLIB", "");
  tmp.write("lib/sub/c.dylib", "");
  tmp.mkdirs("lib/x.dylib");
  tmp.write("lib/x.dylib/inner.txt", "");
  tmp.write("outside/o.dylib", "");
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (F + "/zlink").c_str()), 0);

  std::vector<std::string> flat = {"kept"};
  FileUtils::getFolderContents(F, flat, false);
  EXPECT_EQ(flat, (std::vector<std::string>{"kept", F + "/.dylib", F + "/a.dylib", F + "/b.DYLIB"}));

  std::vector<std::string> deep;
  FileUtils::getFolderContents(F + "/", deep, true);
  EXPECT_EQ(deep, (std::vector<std::string>{F + "/.dylib", F + "/a.dylib", F + "/b.DYLIB",
                                            F + "/sub", F + "/sub/c.dylib", F + "/x.dylib",
                                            F + "/x.dylib/inner.txt", F + "/zlink"}));

  std::vector<std::string> plain, dotted;
  FileUtils::getFilesWithExtension(F, "dylib", plain, false);
  FileUtils::getFilesWithExtension(F, ".dylib", dotted, false);
  EXPECT_EQ(plain, dotted);
  EXPECT_EQ(plain, (std::vector<std::string>{F + "/a.dylib"}));

  std::vector<std::string> recursive;
  FileUtils::getFilesWithExtension(F, "dylib", recursive, true);
  EXPECT_EQ(recursive, (std::vector<std::string>{F + "/a.dylib", F + "/sub/c.dylib", F + "/x.dylib"}));

  std::vector<std::string> none;
  FileUtils::getFolderContents(tmp / "missing", none, true);
  EXPECT_TRUE(none.empty());
}

TEST(FileUtilsTest, CopyRenameAndDitto) {
  TempRoot tmp(false);
  zevozo::testing::LogCapture log;
  std::string src = tmp.write("src.txt", "one");
  std::string dst = tmp / "made/parents/dst.txt";
  ASSERT_TRUE(FileUtils::copyFile(src, dst, false));
  EXPECT_EQ(TempRoot::read(dst), "one");

  tmp.write("src.txt", "two");
  EXPECT_FALSE(FileUtils::copyFile(src, dst, false));
  EXPECT_TRUE(log.contains("Error Failed to copy src file '" + src + "' to dst file '" + dst + "'."));
  EXPECT_EQ(TempRoot::read(dst), "one");
  ASSERT_TRUE(FileUtils::copyFile(src, dst, true));
  EXPECT_EQ(TempRoot::read(dst), "two");

  tmp.write("tree/a/b.txt", "b");
  ASSERT_TRUE(FileUtils::copyFile(tmp / "tree", tmp / "copy", false));
  EXPECT_EQ(TempRoot::read(tmp / "copy/a/b.txt"), "b");
  EXPECT_FALSE(FileUtils::copyFile(tmp / "missing", tmp / "x", true));

  tmp.write("more/new.txt", "new");
  tmp.write("more/a/b.txt", "b2");
  ASSERT_TRUE(FileUtils::copyFolderWithDitto(tmp / "more", tmp / "copy"));
  EXPECT_EQ(TempRoot::read(tmp / "copy/a/b.txt"), "b2");
  EXPECT_EQ(TempRoot::read(tmp / "copy/new.txt"), "new");
  ASSERT_TRUE(FileUtils::copyFolderWithDitto(tmp / "more", tmp / "fresh/deep/copy"));
  EXPECT_EQ(TempRoot::read(tmp / "fresh/deep/copy/new.txt"), "new");
  EXPECT_FALSE(FileUtils::copyFolderWithDitto(src, tmp / "x"));
  EXPECT_FALSE(FileUtils::copyFolderWithDitto(tmp / "missing", tmp / "x"));

  ASSERT_TRUE(FileUtils::renameDirectory(tmp / "copy", tmp / "renamed"));
  EXPECT_TRUE(pathExists(tmp / "renamed/new.txt"));
  EXPECT_FALSE(FileUtils::renameDirectory(tmp / "copy", tmp / "again"));
  EXPECT_TRUE(log.contains("Failed to rename Error code (2:No such file or directory) the directory from " +
                           (tmp / "copy") + " to " + (tmp / "again") + "."));
}

TEST(FileUtilsTest, LoggerArgumentCarriesTheLines) {
  TempRoot tmp(false);
  zevozo::testing::LogCapture log;
  zevozo::Logger logger("zz.test.capture", "L1", "L2", "Mod", "Comp");
  EXPECT_FALSE(FileUtils::renameDirectory(tmp / "a", tmp / "b", &logger));
  std::vector<zevozo::testing::CapturedLine> lines = log.lines();
  auto it = std::find_if(lines.begin(), lines.end(), [](const zevozo::testing::CapturedLine& l) {
    return l.message.find("Failed to rename") != std::string::npos;
  });
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(it->level, 50);
  EXPECT_EQ(it->subTag, "FileUtils");
  EXPECT_EQ(it->errorId, "");
  EXPECT_EQ(it->module, "Mod");
}

class FileUtilsBundleTest : public ::testing::Test {
 protected:
  std::string makeApp(const std::string& rel, const std::string& plist) {
    root_.write(rel + "/Contents/Info.plist", plist);
    root_.write(rel + "/Contents/MacOS/tool", "#!/bin/sh\n");
    return root_ / rel;
  }
  static std::string info(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
  }
  TempRoot root_;
};

TEST_F(FileUtilsBundleTest, ExecutableAndShortVersion) {
  std::string app = makeApp("Applications/Utilities/Tool.app",
                            info("<key>CFBundleExecutable</key><string>tool</string>"
                                 "<key>CFBundleShortVersionString</key><string>2.7.0</string>"));
  std::string exe, version;
  ASSERT_TRUE(FileUtils::getBundleExecutablePath(app, exe));
  EXPECT_EQ(exe, app + "/Contents/MacOS/tool");
  ASSERT_TRUE(FileUtils::getBundleShortVersion(app, version));
  EXPECT_EQ(version, "2.7.0");

  std::string escape = makeApp("Applications/Escape.app",
                               info("<key>CFBundleExecutable</key><string>../../../x</string>"
                                    "<key>CFBundleShortVersionString</key><integer>3</integer>"));
  exe = version = "unchanged";
  EXPECT_FALSE(FileUtils::getBundleExecutablePath(escape, exe));
  EXPECT_FALSE(FileUtils::getBundleShortVersion(escape, version));
  std::string missing = makeApp("Applications/Missing.app",
                                info("<key>CFBundleExecutable</key><string>absent</string>"));
  EXPECT_FALSE(FileUtils::getBundleExecutablePath(missing, exe));
  EXPECT_FALSE(FileUtils::getBundleExecutablePath(root_ / "Applications/None.app", exe));
  EXPECT_FALSE(FileUtils::getBundleShortVersion(root_ / "Applications/None.app", version));
  EXPECT_EQ(exe, "unchanged");
  EXPECT_EQ(version, "unchanged");
}

TEST_F(FileUtilsBundleTest, AppForBundleIdSkipsTrash) {
  std::string app = makeApp("Applications/Vendor/Desk.app",
                            info("<key>CFBundleIdentifier</key><string>com.zaruz.desk</string>"));
  makeApp("Applications/.Trash/Old.app",
          info("<key>CFBundleIdentifier</key><string>com.zaruz.old</string>"));
  makeApp("Applications/.Trashes/501/Old2.app",
          info("<key>CFBundleIdentifier</key><string>com.zaruz.desk</string>"));
  std::string path = "unchanged";
  ASSERT_TRUE(FileUtils::getAppPathForBundleId("com.zaruz.desk", path));
  EXPECT_EQ(path, app);
  path = "unchanged";
  EXPECT_FALSE(FileUtils::getAppPathForBundleId("com.zaruz.old", path));
  EXPECT_FALSE(FileUtils::getAppPathForBundleId("", path));
  EXPECT_FALSE(FileUtils::getAppPathForBundleId("com.zaruz.none", path));
  EXPECT_EQ(path, "unchanged");
}

}  // namespace
