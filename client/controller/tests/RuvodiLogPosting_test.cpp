#include "client/controller/RuvodiLogPosting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "client/controller/RuvodiLibConfig.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;
using zaruz::ruvodicontroller::RuvodiLogPosting;

TEST(LogFileNameOrderTest, RotatedFilesSortByTheirStampAfterTheFirstBlankOfTheName) {
  struct Case {
    const char* a;
    const char* b;
    bool aFirst;
  };
  const Case cases[] = {
      // The stamp decides, whatever the stem or the folder.
      {"/l/RuvodiClientWF_App1.0 2026-12-13 10-00-00-000.log", "/l/RuvodiClient_App1.0 2026-12-13 11-00-00-000.log",
       true},
      {"/z/RuvodiClient_App1.0 2026-12-13 10-00-00-000.log", "/a/RuvodiClient_App1.0 2026-12-14 10-00-00-000.log",
       true},
      // A blank in a folder name does not count: the file name's first blank does.
      {"/Users/Ann Lee/Library/Logs/RuvodiClient_App1.0 2026-12-13 10-00-00-000.log",
       "/Users/Ann Lee/Library/Logs/Ruvodi/RuvodiClient_App1.0 2026-12-14 10-00-00-000.log", true},
      // A stamp that is a prefix of the other sorts first; equal ones do not.
      {"/l/RuvodiClient_App1.0 2026", "/l/RuvodiClient_App1.0 2026-12", true},
      {"/l/RuvodiClient_App1.0 2026", "/l/RuvodiClient_App1.0 2026", false},
      // Without a blank in both, the whole paths compare, byte by byte.
      {"/l/b", "/l/a 2020", false},
      {"/l/a", "/l/\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuvodiLogPosting::CompareLogFileNames(c.a, c.b), c.aFirst) << c.a << " | " << c.b;
  }
}

class LogPostingFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
        "client-1", "secret", "openid", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5));
    userLogs_ = root_.logs.substr(0, root_.logs.rfind('/'));
  }
  void TearDown() override { RuvodiLibFactory::Reset(); }
  std::string putUserLog(const std::string& name) {
    return root_.root.write(userLogs_.substr(root_.root.path().size() + 1) + "/" + name, "x");
  }

  zztest::LogRoot root_;
  std::string userLogs_;
};

TEST_F(LogPostingFilesTest, OnlyRotatedFilesOfThisApplicationAreCollectedOldestFirst) {
  const std::string newest = root_.put("RuvodiClient_App1.0 2026-12-13 12-00-00-000.log", "x");
  const std::string workflow = root_.put("RuvodiClientWF_App1.0 2026-12-13 11-00-00-000.log", "x");
  const std::string midName = putUserLog("old-RuvodiClient_App1.0 2026-12-13 10-00-00-000.log");
  root_.put("RuvodiClient_App1.0.log", "in use");
  root_.put("RuvodiClientWF_App1.0.log", "in use");
  root_.put("RuvodiClient_App1.01 2026-12-13 09-00-00-000.log", "another version");
  root_.put("RuvodiClient_Other1.0 2026-12-13 09-00-00-000.log", "another application");
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", "{}");
  ASSERT_EQ(::symlink(newest.c_str(), (root_.logs + "/RuvodiClient_App1.0 2026-12-13 08-00-00-000.log").c_str()), 0);
  RuvodiLogPosting posting;
  EXPECT_EQ(posting.CollectLogFiles(), (std::vector<std::string>{midName, workflow, newest}));
}

TEST_F(LogPostingFilesTest, SettingsAreReadFromTheApplicationsLogControlFile) {
  RuvodiLogPosting posting;
  posting.ReadLogControlSettings();  // no file: the defaults
  EXPECT_EQ(posting.GetMinFileUploadSize(), 500u);
  EXPECT_EQ(posting.GetMaxFileUploadSize(), 1000u);
  EXPECT_EQ(posting.GetUploadInterval(), 86400000u);
  EXPECT_TRUE(posting.GetUploadOnSessionStart());

  // Read up to the first byte 0xFF; keys left out keep their defaults.
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig",
            std::string(R"({"level":"debug","minFileUploadSize":7,"uploadOnSessionStart":false})") + "\xff garbage");
  posting.ReadLogControlSettings();
  EXPECT_EQ(posting.GetMinFileUploadSize(), 7u);
  EXPECT_EQ(posting.GetMaxFileUploadSize(), 1000u);
  EXPECT_FALSE(posting.GetUploadOnSessionStart());

  // A value of the wrong kind: logged, and nothing of the file is taken.
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"minFileUploadSize":9,"uploadInterval":"x"})");
  posting.ReadLogControlSettings();
  EXPECT_EQ(posting.GetMinFileUploadSize(), 7u);
  EXPECT_EQ(posting.GetUploadInterval(), 86400000u);
  EXPECT_TRUE(zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log",
                                      "Description=\"RecurringLogPosting: Invalid Json\""));

  // Text that is no JSON at all: the defaults again, without a message.
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", "not json");
  posting.ReadLogControlSettings();
  EXPECT_EQ(posting.GetMinFileUploadSize(), 500u);
  EXPECT_TRUE(posting.GetUploadOnSessionStart());
}

}  // namespace
