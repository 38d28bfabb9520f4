// One process per test: the library's factory, logger and maker hooks are process-wide.
#include <gtest/gtest.h>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiLogPosting.h"
#include "client/controller/tests/support/ControllerIdentityFakes.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using zaruz::ruvodi::RuvodiAppLib;
using zaruz::ruvodi::RuvodiAppLibConfig;
using zaruz::ruvodicontroller::RuvodiLogPosting;

// A configured library with a stored sign-in over fake identity services.
class LogPostingTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuvodiAppLibConfig config;
    config.appId = "App";
    config.appVersion = "1.0";
    // SetConfig reports success with a false status, hence the inverted check. "App" and "1.0"
    // also form the name of the log file that logged() searches.
    ASSERT_FALSE(RuvodiAppLib::GetInstance()->SetConfig(config).status);
    fakes_.script().StorePrincipal("device-token-1", "user-1", "identifier-1");
  }
  void TearDown() override { RuvodiAppLib::ResetInstance(); }
  bool logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_App1.0.log", text);
  }

  // Members are destroyed in reverse order, so the fakes go first and the log root, whose folder
  // the others may still write to, goes last.
  zztest::LogRoot root_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  zztest::ControllerIdentityFakes fakes_;
};

TEST_F(LogPostingTokenTest, TheCachedTokenIsTakenFirst) {
  fakes_.script().connectorAnswer = "cached-token";
  EXPECT_EQ(RuvodiLogPosting::LibraryAccessToken(), "cached-token");
  // The message belongs to the miss of the first step; its absence shows that the cached token
  // ended the search.
  EXPECT_FALSE(logged("No Cached Access Token found"));
}

TEST_F(LogPostingTokenTest, WithoutAnyTokenBothMissesAreLoggedAndNothingIsGiven) {
  // The failing status comes with an answer that still holds a token, so the empty result proves
  // that the status decides and the text is not used.
  fakes_.script().connectorStatus = 42;
  fakes_.script().connectorAnswer = R"({"access_token":"never"})";
  EXPECT_EQ(RuvodiLogPosting::LibraryAccessToken(), "");
  // Two messages, one for each step: the cached token is tried, and its miss leads on to the
  // second attempt.
  EXPECT_TRUE(logged("PostLogFile: No Cached Access Token found with Status"));
  EXPECT_TRUE(logged("PostLogFile: No Access Token found with Status"));
}

}  // namespace
