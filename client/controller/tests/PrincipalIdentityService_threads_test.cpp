// The principal round trip against the identity connector and the stand-in
// identity service.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/identity/UserPrincipalManager.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;

// A configured library in a private root with the stand-in helper and the
// stand-in identity service (whose request log lies outside the root).
class PrincipalIdentityServiceTest : public ::testing::Test {
 protected:
  // The server starts first because the configuration needs its URL. With ASSERT in SetUp, a
  // failure here keeps the test body from running.
  void SetUp() override {
    // Keeps a proxy from the surrounding environment from taking the requests meant for the
    // scripted server; env_ holds the guards until the fixture ends.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    ASSERT_TRUE(server_.start(zztestbed::IdentityServiceScript(answers_))) << server_.error();
    RuvodiUCommands::ReleaseInstance();
    EndpointBaseUrls urls;
    ASSERT_TRUE(urls.Set(EndpointKind::kIdentityService, 5, server_.url("")));
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
        "client-1", "secret", "openid", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5, urls));
  }
  // Runs while the fixture's members, the private root among them, still exist, and clears state
  // that would otherwise reach the next test in this process.
  void TearDown() override {
    InMemoryStorage::GetInstance().Reset();
    RuvodiLibFactory::Reset();
  }
  // A lower bound only; the exact number of lines is checked once, at the end of the test.
  bool journalHas(size_t lines) {
    return zztestbed::eventually([&] { return helper_.Journal().size() >= lines; });
  }
  // Compares raw bytes, so it finds text stored in clear but not text that was hashed or sealed.
  // An empty result therefore means that no regular file under the root holds the text as it is.
  std::vector<std::string> filesHolding(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.root.path())) {
      if (!entry.is_regular_file()) continue;
      std::string content;
      OSUtils::ReadFile(entry.path().string(), content);
      if (content.find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  // Must precede helper_, which is built from its root.
  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztestbed::IdentityServiceAnswers answers_;
  zztestbed::ScriptedHttpServer server_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  const std::string token_ = zztestbed::StandInDeviceToken("dt-9", "user-9", "device-9", "client-1");
};

// Runs one principal through save, read, removal, a second save and invalidation. Each of the two
// saves, the removal and the invalidation adds one journal line, so the expected count also marks
// the step reached.
TEST_F(PrincipalIdentityServiceTest, SaveReadRemoveAndInvalidate) {
  auto factory = RuvodiLibFactory::GetInstance();
  ASSERT_EQ(factory->MakeUserPrincipalManager()->SavePrincipal(token_, ""), 0);
  // The save was given no identifier; this reads the one the library supplied, which must turn up
  // both in the helper's line and in the stored principal.
  const std::string identifier = factory->GetIdentifierForDOVInteraction(true);
  ASSERT_TRUE(journalHas(1));
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNIN"; }));
  // The service's complete answer body is what the helper must get as the user profile, so its
  // hash is computed from the scripted answer itself.
  const std::string answer = answers_.deviceGrant[0]["body"].asString();
  EXPECT_EQ(helper_.Journal()[0], "updateidentity caller=App1.0 deviceid=" + zztest::StandInHelper::Hash(identifier) +
                                      " devicetoken=" + zztest::StandInHelper::Hash(token_) +
                                      " userprofile=" + zztest::StandInHelper::Hash(answer));
  EXPECT_EQ(filesHolding(token_), std::vector<std::string>{});

  int status = -1;
  auto principal = factory->MakeUserPrincipalManager()->GetPrincipal(status);
  ASSERT_TRUE(principal);
  // Shows that the identifier was stored with the principal even though the caller had passed an
  // empty one.
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), identifier);

  ASSERT_EQ(factory->MakeUserPrincipalManager()->RemovePrincipal(), 0);
  ASSERT_TRUE(journalHas(2));
  EXPECT_EQ(helper_.Journal()[1], "signout caller=App1.0 userguid=" + zztest::StandInHelper::Hash("user-9"));
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNOUT"; }));

  ASSERT_EQ(factory->MakeUserPrincipalManager()->SavePrincipal(token_, identifier), 0);
  ASSERT_TRUE(journalHas(3));
  // The notice still said SIGNOUT from the removal. Waiting for SIGNIN here makes sure that the
  // SIGNOUT awaited at the end comes from the invalidation and isn't the old one.
  ASSERT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNIN"; }));
  // Stored so that the invalidation has something to remove. The later RemoveOSUserGuid returns 8
  // instead of 0 because the item is already gone.
  ASSERT_EQ(factory->MakeStorageManager(1)->SaveOSUserGuid("os-user"), 0);
  std::string cached;
  // Proves that a cached token exists before the invalidation. Without this, the DOV_FAILURE
  // expected afterwards could just mean that nothing had been cached.
  ASSERT_EQ(MakeLibraryIdentityConnector()->FetchCachedAccessToken(token_, cached), DOV_SUCCESS);
  EXPECT_TRUE(RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation());
  ASSERT_TRUE(journalHas(4));
  EXPECT_FALSE(factory->MakeUserPrincipalManager()->GetPrincipal(status));
  EXPECT_EQ(status, 6);
  EXPECT_EQ(factory->MakeStorageManager(1)->RemoveOSUserGuid(), 8);
  // The same call with the same token as before now fails, so the invalidation reached the token
  // cache as well as the stored items.
  EXPECT_EQ(MakeLibraryIdentityConnector()->FetchCachedAccessToken(token_, cached), DOV_FAILURE);
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNOUT"; }));
  // Two updates and two signouts: the invalidation reported its sign-out once.
  EXPECT_EQ(helper_.Journal().size(), 4u);
}

}  // namespace

