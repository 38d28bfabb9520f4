/*
 * Checks how UpdateIdentity ends when it cannot succeed: on empty arguments, a failed token fetch,
 * an empty answer or no helper to start. A fake connector stands in for the token service and
 * notes in calls_ what it was asked; the tests look at that, the return code, the session in
 * InMemoryStorage and the temp folder. The channel, the storage and the connector maker are shared
 * by the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/identity/tests/support/FakeIdentityConnector.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibFactory;

// No helper is installed here: a command that got as far as starting it
// would answer 503.
class UpdateIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuvodiUCommands::ReleaseInstance();
    channel_ = RuvodiUCommands::GetInstance("App1.0");
    InMemoryStorage::GetInstance().Reset();
  }
  void TearDown() override {
    // The maker captures this, so it has to go before the fixture does.
    InstallLibraryIdentityConnectorMaker(nullptr);
    InMemoryStorage::GetInstance().Reset();
    RuvodiUCommands::ReleaseInstance();
    RuvodiLibFactory::Reset();
  }
  void connectorAnswers(DOVConnectorStatus status, const std::string& answer) {
    // Every connector made writes into the same calls_, so fetch counts add up over several
    // UpdateIdentity calls until a test clears them.
    InstallLibraryIdentityConnectorMaker([this, status, answer] {
      return std::make_unique<zztest::FakeIdentityConnector>(&calls_, status, answer);
    });
  }
  bool noCommandFiles() {
    std::string temp;
    std::vector<std::string> names;
    if (OSUtils::GetTempFolder(temp) == 0) OSUtils::ListFilesInDirectory(temp, names);
    return names.empty();
  }

  zztest::LogRoot root_;
  zztest::FakeIdentityCalls calls_;
  std::shared_ptr<RuvodiUCommands> channel_;
};

TEST_F(UpdateIdentityTest, AnEmptyTokenOrDeviceIdFetchesNothing) {
  // The connector would succeed, so the 5 can only come from the argument check ahead of it.
  connectorAnswers(DOV_SUCCESS, R"({"access_token":"at"})");
  std::string profile;
  EXPECT_EQ(channel_->UpdateIdentity("", "dev-1", profile), 5);
  EXPECT_EQ(channel_->UpdateIdentity("dt", "", profile), 5);
  EXPECT_TRUE(calls_.fetches.empty());
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "");
}

TEST_F(UpdateIdentityTest, AFailedFetchStartsNoHelper) {
  struct Case {
    DOVConnectorStatus status;
    int cacheClears;  // the token clean-up empties the connector caches
  };
  const Case cases[] = {{DOV_ACCESS_DENIED, 1}, {DOV_ACCT_PASSWORD_UPDATE, 1}, {DOV_NETWORK_ERROR, 0},
                        {DOV_RETRY_AFTER, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    calls_ = {};
    InMemoryStorage::GetInstance().SetPrincipal("earlier-token");
    auto storage = RuvodiLibFactory::GetInstance()->MakeStorageManager(1);
    ASSERT_EQ(storage->SaveOSUserGuid("os-user"), 0);
    connectorAnswers(c.status, R"({"error":"access_denied"})");
    std::string profile;
    EXPECT_EQ(channel_->UpdateIdentity("dt", "dev-1", profile), 214);
    EXPECT_EQ(profile, "");
    EXPECT_EQ(calls_.fetches, (std::vector<std::string>{"dt dev-1 force=1"}));
    EXPECT_EQ(calls_.cacheClears, c.cacheClears);
    bool invalidated = c.cacheClears == 1;
    EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), invalidated ? "" : "earlier-token");
    // Removal doubles as the probe: 0 means the saved guid was still there, 8 that the token
    // clean-up had already removed it.
    EXPECT_EQ(storage->RemoveOSUserGuid(), invalidated ? 8 : 0);
    EXPECT_TRUE(noCommandFiles());
  }
}

TEST_F(UpdateIdentityTest, AnEmptyAnswerOrAMissingHelperIsAGenericFailure) {
  connectorAnswers(DOV_SUCCESS, "");
  std::string profile;
  EXPECT_EQ(channel_->UpdateIdentity("dt", "dev-1", profile), 503);
  // Still empty, so the call gave up before it recorded the identity, unlike the one below, which
  // also answers 503.
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "");

  // A profile given is sent as it is; the session knows the identity before
  // the helper is looked for, and the command file does not stay behind.
  profile = R"({"access_token":"given"})";
  EXPECT_EQ(channel_->UpdateIdentity("dt", "dev-1", profile), 503);
  // The one fetch is from the first call; the second added none, as its profile was not empty.
  EXPECT_EQ(calls_.fetches.size(), 1u);
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "dt");
  EXPECT_EQ(InMemoryStorage::GetInstance().GetDeviceIdentifier(), "dev-1");
  EXPECT_TRUE(noCommandFiles());
}

}  // namespace
