/*
 * Checks who is reported as the console user, steered first by an environment variable and then by
 * a served uid set in the process. Real accounts of the machine are used, so expected names come
 * from lookups.
 */
#include "platform/ConsoleUser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace {

class ConsoleUserTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZADARIZIZO_ROOT", "/tmp/zz-console-root", 1); }
  void TearDown() override {
    unsetenv("ZADARIZIZO_CONSOLE_USER");
    unsetenv("ZADARIZIZO_ROOT");
    // The served uid is kept for the process, so it is set back to the value that names no user.
    zzplatform::SetServedUid(static_cast<uid_t>(-1));
  }
};

TEST_F(ConsoleUserTest, OverrideByNameUidOrNobody) {
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(getuid(), &self));

  setenv("ZADARIZIZO_CONSOLE_USER", self.name.c_str(), 1);
  zzplatform::UserInfo u;
  ASSERT_TRUE(zzplatform::GetConsoleUser(&u));
  EXPECT_EQ(u.uid, getuid());
  // The home folder is the database entry placed under the test root.
  EXPECT_EQ(u.home, "/tmp/zz-console-root" + u.homeInDb);

  setenv("ZADARIZIZO_CONSOLE_USER", std::to_string(getuid()).c_str(), 1);
  ASSERT_TRUE(zzplatform::GetConsoleUser(&u));
  EXPECT_EQ(u.name, self.name);

  // A dash means nobody is logged in.
  setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  EXPECT_FALSE(zzplatform::GetConsoleUser(&u));
  setenv("ZADARIZIZO_CONSOLE_USER", "no-such-user-zz", 1);
  EXPECT_FALSE(zzplatform::GetConsoleUser(&u));
}

TEST_F(ConsoleUserTest, ServedUidWinsOverSessionGuesses) {
  zzplatform::UserInfo nobody;
  if (!zzplatform::LookupUserByName("nobody", &nobody)) GTEST_SKIP() << "no user 'nobody'";
  zzplatform::SetServedUid(nobody.uid);
  zzplatform::UserInfo u;
  ASSERT_TRUE(zzplatform::GetConsoleUser(&u));
  EXPECT_EQ(u.name, "nobody");
}

}  // namespace
