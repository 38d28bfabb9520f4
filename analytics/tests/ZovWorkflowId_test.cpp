// The persisted workflow ids: what counts as an id, what replaces it, and that
// nothing in the user's folder can lead the store elsewhere.

#include "analytics/ZovWorkflowId.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ConsoleUser.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TempFolder.h"

namespace AnalyticsFramework {
namespace {

// Bare text of 36 characters, as the generator hands it over. The store adds the braces itself, so
// the tests expect 38 characters back.
constexpr const char* kGuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
// Already braced and different from kGuid, so a result tells whether the file was read or the
// generator was asked.
const std::string kStored = "{11111111-2222-3333-4444-555555555555}";

// A file that cannot be opened reads as an empty string, the same as an empty file, so a
// comparison with a full id also proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZovWorkflowIdStoreTest : public ::testing::Test {
 protected:
  // The generator captures this fixture, so a store must not outlive the test. Failed calls are
  // counted in generated_ too, and they leave the output text untouched.
  ZovWorkflowIdStore store(bool generatorWorks = true) {
    zzplatform::PathOwner owner{geteuid(), getegid()};
    return ZovWorkflowIdStore(folder_.path(), owner, [this, generatorWorks](std::string& out) {
      ++generated_;
      if (generatorWorks) out = kGuid;
      return generatorWorks;
    });
  }
  std::string file(int kind) const { return folder_.at(ZovWorkflowIdStore::FileName(kind)); }

  zztestbed::TempFolder folder_{"/tmp"};
  int generated_ = 0;
};

// The counter shows where each answer came from: the second call for kind 0 is served from the
// file, kind 1 finds the id written beforehand, and kind 2 gives an empty string without asking
// for a GUID.
TEST_F(ZovWorkflowIdStoreTest, MakesStoresAndKeepsAnIdPerKind) {
  auto s = store();
  EXPECT_EQ(s.get(0, false), std::string("{") + kGuid + "}");
  EXPECT_EQ(Read(file(0)), std::string("{") + kGuid + "}");  // 38 characters, no line end
  EXPECT_EQ(s.get(0, false), std::string("{") + kGuid + "}");
  EXPECT_EQ(generated_, 1);
  folder_.write("temp_ins_zov_wid", kStored);
  EXPECT_EQ(s.get(1, false), kStored);
  EXPECT_EQ(s.get(2, false), "");
  EXPECT_EQ(generated_, 1);
}

TEST_F(ZovWorkflowIdStoreTest, StoredTextDecides) {
  struct Case {
    std::string content;
    bool kept;
  } cases[] = {
      {kStored, true},
      {kStored + "tail and more", true},        // more than 38: the first 38
      {kStored.substr(0, 37), false},           // 37 or fewer: replaced
      {"", false},
      {"{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}", false},  // not hexadecimal
      {"{11111111+2222-3333-4444-555555555555}", false},
      {"x" + kStored, false},
      {std::string(5000, 'a'), false},          // not a small file
  };
  // A new store for each case, over a file rewritten just before, so no case can be answered with
  // the id of the one before it.
  for (const Case& c : cases) {
    folder_.write("temp_zov_wid", c.content);
    auto s = store();
    std::string id = s.get(0, false);
    EXPECT_EQ(id, c.kept ? kStored : std::string("{") + kGuid + "}") << c.content.substr(0, 50);
    // A kept file is not rewritten: the one with a tail still holds its tail afterwards, although
    // only its first 38 characters were returned. A replaced file holds exactly the new id.
    EXPECT_EQ(Read(file(0)), c.kept ? c.content : id);
  }
}

TEST_F(ZovWorkflowIdStoreTest, ResetMakesANewId) {
  folder_.write("temp_zov_wid", kStored);
  auto s = store();
  EXPECT_EQ(s.get(0, true), std::string("{") + kGuid + "}");
  EXPECT_EQ(Read(file(0)), std::string("{") + kGuid + "}");
}

TEST_F(ZovWorkflowIdStoreTest, WithoutAGuidTheDefaultIdIsStored) {
  auto s = store(false);
  EXPECT_EQ(s.get(0, false), ZovWorkflowIdStore::kDefaultId);
  EXPECT_EQ(Read(file(0)), ZovWorkflowIdStore::kDefaultId);
}

// The folder does not exist, so nothing can be stored and the generator is asked each time. The 35
// fixed characters plus one digit from n make a full GUID, ending in 80 for the first call and 81
// for the second.
TEST_F(ZovWorkflowIdStoreTest, AnUnwritableStoreGivesANewIdEachCall) {
  zzplatform::PathOwner owner{geteuid(), getegid()};
  int n = 0;
  ZovWorkflowIdStore s(folder_.at("missing"), owner, [&n](std::string& out) {
    out = "0A1B2C3D-4E5F-6789-ABCD-EF012345678" + std::to_string(n++);
    return true;
  });
  std::string first = s.get(0, false);
  std::string second = s.get(0, false);
  EXPECT_TRUE(ZovWorkflowIdStore::IsBracedGuid(first));
  EXPECT_NE(first, second);
}

TEST_F(ZovWorkflowIdStoreTest, ALinkAtTheFileIsNeitherReadNorWrittenThrough) {
  zztestbed::TempFolder elsewhere("/tmp");
  elsewhere.write("secret", kStored);
  ASSERT_EQ(symlink(elsewhere.at("secret").c_str(), file(0).c_str()), 0);
  auto s = store();
  EXPECT_EQ(s.get(0, false), std::string("{") + kGuid + "}");
  EXPECT_EQ(Read(elsewhere.at("secret")), kStored);
  // lstat looks at the entry itself; stat would follow a link and report a regular file even if
  // the link were still there.
  struct stat st {};
  ASSERT_EQ(lstat(file(0).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // the link was replaced by our own file
}

TEST_F(ZovWorkflowIdStoreTest, ALinkedFolderIsRefused) {
  zztestbed::TempFolder elsewhere("/tmp");
  elsewhere.write("temp_zov_wid", kStored);
  std::string linked = folder_.at("linked");
  ASSERT_EQ(symlink(elsewhere.path().c_str(), linked.c_str()), 0);
  zzplatform::PathOwner owner{geteuid(), getegid()};
  ZovWorkflowIdStore s(linked, owner, [](std::string& out) {
    out = kGuid;
    return true;
  });
  EXPECT_EQ(s.get(0, false), std::string("{") + kGuid + "}");  // the stored id is not read
  EXPECT_EQ(Read(elsewhere.at("temp_zov_wid")), kStored);       // nor overwritten
}

TEST(ZovWorkflowIdTest, LivesInTheConsoleUsersFrameworkFolder) {
  zztest::TempRoot root;
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  setenv("ZADARIZIZO_CONSOLE_USER", self.name.c_str(), 1);
  std::string id = getZovWorkflowID(1);
  EXPECT_TRUE(ZovWorkflowIdStore::IsBracedGuid(id)) << id;
  std::string expected = root.path() + self.homeInDb +
                         "/Library/Application Support/Zaruz/Zevozo/temp_ins_zov_wid";
  EXPECT_EQ(Read(expected), id);
  EXPECT_EQ(getZovWorkflowID(1), id);
  // The reset comes after the comparisons with id, because it replaces the stored id they rely on.
  EXPECT_NE(getZovWorkflowID(1, true), id);
  EXPECT_EQ(getZovWorkflowID(5), "");
  unsetenv("ZADARIZIZO_CONSOLE_USER");
}

}  // namespace
}  // namespace AnalyticsFramework
