// The signed-in user's token and the Authorization value made of it.

#include "app/BearerAuthorization.h"

#include <gtest/gtest.h>

#include "app/tests/support/FakeUserProfile.h"

namespace zzapp {
namespace {

class TokenProfile : public testing::FakeUserProfile {
 public:
  std::string token;
  std::string getAccessToken() override { return token; }
};

TEST(BearerAuthorizationTest, FromTheTokenOrTheProfile) {
  EXPECT_EQ(getBearerAuthorizationValue(std::string("tok")), "Bearer tok");
  EXPECT_EQ(getBearerAuthorizationValue(std::string()), "");

  EXPECT_EQ(AccessTokenOf(nullptr), "");
  EXPECT_EQ(getBearerAuthorizationValue(static_cast<UserProfile*>(nullptr)), "");
  TokenProfile profile;
  EXPECT_EQ(getBearerAuthorizationValue(&profile), "");  // nobody signed in
  profile.token = "tok";
  EXPECT_EQ(AccessTokenOf(&profile), "tok");
  EXPECT_EQ(getBearerAuthorizationValue(&profile), "Bearer tok");
}

}  // namespace
}  // namespace zzapp
