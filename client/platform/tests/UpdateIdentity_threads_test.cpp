#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/identity/tests/support/FakeIdentityConnector.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "testbed/Eventually.h"

namespace {

using namespace zaruz::ruvodi::internal;

class UpdateIdentityHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuvodiUCommands::ReleaseInstance();
    InMemoryStorage::GetInstance().Reset();
    InstallLibraryIdentityConnectorMaker([this] {
      return std::make_unique<zztest::FakeIdentityConnector>(&calls_, DOV_SUCCESS, kAnswer);
    });
  }
  void TearDown() override {
    InstallLibraryIdentityConnectorMaker(nullptr);
    InMemoryStorage::GetInstance().Reset();
    RuvodiUCommands::ReleaseInstance();
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }

  static constexpr char kAnswer[] = R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":86400000})";
  // Has to come before helper_, whose initializer takes root_.root as the place to install the
  // program.
  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztest::FakeIdentityCalls calls_;
};

TEST_F(UpdateIdentityHelperTest, TheHelperGetsTheFreshTokenAnswer) {
  std::string profile;
  ASSERT_EQ(RuvodiUCommands::GetInstance("App1.0")->UpdateIdentity("dt-1", "dev-1", profile), 0);
  EXPECT_EQ(profile, kAnswer);
  EXPECT_EQ(calls_.fetches, (std::vector<std::string>{"dt-1 dev-1 force=1"}));
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "dt-1");
  EXPECT_EQ(InMemoryStorage::GetInstance().GetDeviceIdentifier(), "dev-1");
  // The helper is a separate program, so its notice is polled for; the journal and the temp folder
  // are looked at after it.
  ASSERT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNIN"; }));
  auto journal = helper_.Journal();
  ASSERT_EQ(journal.size(), 1u);
  // The journal holds hashes, so an equal line shows that the values arrived byte for byte.
  EXPECT_EQ(journal[0], "updateidentity caller=App1.0 deviceid=" + zztest::StandInHelper::Hash("dev-1") +
                            " devicetoken=" + zztest::StandInHelper::Hash("dt-1") +
                            " userprofile=" + zztest::StandInHelper::Hash(kAnswer));
  std::string temp;
  std::vector<std::string> left;
  ASSERT_EQ(OSUtils::GetTempFolder(temp), 0);
  OSUtils::ListFilesInDirectory(temp, left);
  EXPECT_TRUE(left.empty());  // the helper deleted the command file
}

}  // namespace
