#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/AesGcm.h"
#include "platform/ItemStore.h"
#include "testbed/Eventually.h"
#include "testbed/TestPaths.h"

namespace {

using namespace zaruz::ruvodi::internal;

// Lowercase hex of the digest, high half of each byte first: 0xa7 becomes "a7". The loop variable
// is unsigned so that bytes from 0x80 up still give an index of 0 to 15.
std::string hexSha256(const std::string& value) {
  std::string hex;
  for (unsigned char c : zzplatform::Sha256Bytes(value)) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The stand-in helper installed at the second of the two locations.
class RuvodiUHelperTest : public ::testing::Test {
 protected:
  // The folders must exist before the copy, since copy_file does not create them. The old instance
  // is released before GetInstance, so that settings such as a shortened wait do not carry over
  // from an earlier test.
  void SetUp() override {
    std::string app = root_.root / "Library/Application Support/Zaruz/Zevozo/Rerida/P7/ruvodiu_helper.app";
    std::filesystem::create_directories(app + "/Contents/MacOS");
    std::filesystem::copy_file(
        zztestbed::BinaryDir() + "/testbed/ruvodiu/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper",
        app + "/Contents/MacOS/ruvodiu_helper");
    dir_ = app + "/Contents/MacOS";
    RuvodiUCommands::ReleaseInstance();
    channel_ = RuvodiUCommands::GetInstance("App1.0");
    ASSERT_EQ(OSUtils::GetTempFolder(temp_), 0);
  }
  void TearDown() override { RuvodiUCommands::ReleaseInstance(); }
  bool noCommandFiles() {
    std::vector<std::string> names;
    OSUtils::ListFilesInDirectory(temp_, names);
    return names.empty();
  }

  zztest::LogRoot root_;
  std::shared_ptr<RuvodiUCommands> channel_;
  std::string dir_, temp_;
};

TEST_F(RuvodiUHelperTest, StorageCommandsThroughTheItemStore) {
  std::string data = "untouched";
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "User DT", data), 8);
  EXPECT_EQ(channel_->RuvodiUSaveToStorage("Ruvodi", "User DT", "device-token-1"), 0);
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "User DT", data), 0);
  EXPECT_EQ(data, "device-token-1");
  EXPECT_EQ(channel_->RuvodiUDeleteItemFromStorage("Ruvodi", "User DT"), 0);
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "User DT", data), 8);
  EXPECT_TRUE(noCommandFiles());

  // Five commands were sent, so five lines are expected; index 1 is the save. Names and data
  // appear there only as digests, which is why the token's plain text must not be found anywhere
  // in the journal.
  auto journal = zztest::LinesOf(dir_ + "/journal");
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[1], "savetostorage caller=App1.0 data=" + hexSha256("device-token-1") +
                            " key=" + hexSha256("User DT") + " resourcename=" + hexSha256("Ruvodi"));
  std::string all;
  OSUtils::ReadFile(dir_ + "/journal", all);
  EXPECT_EQ(all.find("device-token-1"), std::string::npos);
}

TEST_F(RuvodiUHelperTest, SignInAndSignOutNotices) {
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  std::string notice =
      root_.root.path() + self.homeInDb + "/Library/Application Support/Zaruz/.varnosessionnotice";
  ASSERT_EQ(channel_->Signout("guid-1"), 0);
  // Signout can return before the helper has written the notice, hence the polling. Its result is
  // dropped because the next check repeats the comparison and prints the text actually found.
  zztestbed::eventually([&] { return zztest::TempRoot::read(notice) == "SIGNOUT"; });
  EXPECT_EQ(zztest::TempRoot::read(notice), "SIGNOUT");
  EXPECT_TRUE(zztestbed::eventually([&] { return noCommandFiles(); }));

  ASSERT_EQ(channel_->SetProxyCredentials("proxy-user", "proxy-pw"), 0);
  zztestbed::eventually([&] { return zztest::LinesOf(dir_ + "/journal").size() >= 2; });
  auto journal = zztest::LinesOf(dir_ + "/journal");
  ASSERT_EQ(journal.size(), 2u);
  // A search with rfind limited to position 0 is a "starts with" test; the arguments after the
  // caller are left open.
  EXPECT_EQ(journal[1].rfind("proxycredentials caller=App1.0 ", 0), 0u);
  std::unique_ptr<zzplatform::ItemStore> store;
  ASSERT_EQ(zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store), 0);
  std::string password;
  zztestbed::eventually([&] { return store->Find("RuvodiProxy", "proxypassword", &password) == 0; });
  EXPECT_EQ(password, "proxy-pw");
}

TEST_F(RuvodiUHelperTest, ScenariosCrashHangAndAnswer) {
  std::string data = "untouched";
  // write() takes a path relative to the root, so the root's path and the slash after it are cut
  // from dir_.
  root_.root.write(dir_.substr(root_.root.path().size() + 1) + "/scenario", "crash\n");
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "k", data), 4);
  root_.root.write(dir_.substr(root_.root.path().size() + 1) + "/scenario", "hang\n");
  // A short wait keeps the hanging helper from stalling the test; the long one is put back before
  // the helper has to answer. A crash and a timeout both come back as 4.
  channel_->SetWaitTimeoutMs(300);
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "k", data), 4);
  channel_->SetWaitTimeoutMs(60000);
  root_.root.write(dir_.substr(root_.root.path().size() + 1) + "/scenario",
                   "answer\n0@KeyChainSeparator@chosen\n");
  // The scripted answer is split at the separator: "0" becomes the return code and the rest the
  // data, with its line break kept.
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "k", data), 0);
  EXPECT_EQ(data, "chosen\n");
  EXPECT_TRUE(noCommandFiles());
}

}  // namespace
