/*
 * Checks where the helper program is looked up, which files receive the session notice, and how a
 * text file is written. Each test builds its own small file tree under a TempRoot, and the results
 * are expected to be paths inside that root. The lookup tests change one thing at a time, a file,
 * a mode or a link, and ask again after each change.
 */
#include "client/platform/RuvodiUPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "platform/ConsoleUser.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using namespace zaruz::ruvodi::internal;

const std::string kFirst =
    "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Mosk/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper";
const std::string kSecond =
    "Library/Application Support/Zaruz/Zevozo/Rerida/P7/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper";

// The mode is set explicitly so that the umask cannot change what the lookup sees.
void install(zztest::TempRoot& root, const std::string& rel) {
  std::string p = root.write(rel, "#!/bin/sh\n");
  chmod(p.c_str(), 0755);
}

// With nothing installed the result is 1 and the old text in path is emptied. The second location
// is filled first: it is found while alone, then loses to the first as soon as both exist.
TEST(RuvodiUPathsTest, HelperLookupOrder) {
  zztest::TempRoot root;
  std::string path = "old";
  EXPECT_EQ(FindRuvodiUHelperPath(path), 1);
  EXPECT_EQ(path, "");
  install(root, kSecond);
  ASSERT_EQ(FindRuvodiUHelperPath(path), 0);
  EXPECT_EQ(path, root / kSecond);
  install(root, kFirst);
  ASSERT_EQ(FindRuvodiUHelperPath(path), 0);
  EXPECT_EQ(path, root / kFirst);
}

TEST(RuvodiUPathsTest, AHelperOthersCouldReplaceIsNotUsed) {
  zztest::TempRoot root;
  install(root, kFirst);
  std::string path;
  // A folder on the way that anyone may write to.
  chmod((root / "Library/Application Support/Zaruz/Dizov Ovovova Vazeda").c_str(), 0777);
  EXPECT_EQ(FindRuvodiUHelperPath(path), 1);
  chmod((root / "Library/Application Support/Zaruz/Dizov Ovovova Vazeda").c_str(), 0755);
  // Success after restoring the mode shows that the mode alone caused the refusal. The same holds
  // for the program file, where 0757 differs from 0755 only in the write bit for others.
  ASSERT_EQ(FindRuvodiUHelperPath(path), 0);
  chmod((root / kFirst).c_str(), 0757);  // the program itself
  EXPECT_EQ(FindRuvodiUHelperPath(path), 1);
  chmod((root / kFirst).c_str(), 0755);
  // A link on the way, to a folder that is fine in itself.
  std::string mosk = root / "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Mosk";
  // The real folder moves away first to free its name for the link. The program is still reachable
  // under the same path with the same modes, so only the link can explain the refusal.
  ASSERT_EQ(rename(mosk.c_str(), (root / "elsewhere").c_str()), 0);
  ASSERT_EQ(symlink((root / "elsewhere").c_str(), mosk.c_str()), 0);
  EXPECT_EQ(FindRuvodiUHelperPath(path), 1);
}

TEST(RuvodiUPathsTest, NotificationFileCandidates) {
  zztest::TempRoot root;
  zztestbed::ScopedEnv console("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str());
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  std::string home = root.path() + self.homeInDb;
  // The entry already in the list shows that paths are appended, not replaced, which is why the
  // checks start at index 1.
  std::vector<std::string> paths{"earlier"};
  ASSERT_EQ(GetSSOFlagFilePaths(paths), 0);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[1], home + "/Library/Application Support/Zaruz/.varnosessionnotice");
  EXPECT_TRUE(OSUtils::DirectoryExists(home + "/Library/Application Support/Zaruz"));
  // 26 is the length of "/Library/Group Containers/". The folder name that follows it is not
  // pinned down here.
  EXPECT_EQ(paths[2].substr(0, home.size() + 26), home + "/Library/Group Containers/");
  EXPECT_NE(paths[2].find("/licflags/.varnosessionnoticeV2"), std::string::npos);

  // Without an application-group container only the first path.
  std::filesystem::remove_all(home + "/Library/Group Containers");
  // A regular file in the folder's place means that no container can be found or created below it.
  // The leading slash of homeInDb is dropped because write() takes a relative path.
  root.write(self.homeInDb.substr(1) + "/Library/Group Containers", "a file");
  paths.clear();
  ASSERT_EQ(GetSSOFlagFilePaths(paths), 0);
  EXPECT_EQ(paths.size(), 1u);
}

TEST(RuvodiUPathsTest, WriteStringToFileIsPrivate) {
  zztest::TempRoot root;
  EXPECT_EQ(WriteStringToFile("text", root / "f"), 0);
  EXPECT_EQ(zztest::TempRoot::read(root / "f"), "text");
  EXPECT_EQ(zztest::ModeOf(root / "f"), 0600u);
  // A missing parent folder is an error; it is not created.
  EXPECT_EQ(WriteStringToFile("text", root / "missing/f"), 1);
}

}  // namespace
