/*
 * Checks how the principal record and the profile text are written to and read from the keychain,
 * with a fake keychain in its place. The principal is one JSON item whose members are validated on
 * reading; the profile is stored as plain opaque text. Each principals() or profiles() call builds
 * a new object over the same fake, so data passes from one call to the next only through the
 * stored item. Scripted results make chosen keychain calls fail, and the tests pin the status
 * number each failure turns into.
 */
#include "client/identity/UserPrincipalDao.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/UserProfileDao.h"
#include "client/identity/tests/support/DeviceTokenText.h"
#include "client/platform/DataStorage.h"
#include "client/platform/tests/support/FakeKeychain.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zztest::FakeKeychain;

constexpr char kDaoPrincipalService[] = "Zaruz User Info";
constexpr char kDaoProfileService[] = "Zaruz Profile Info";

class UserPrincipalDaoTest : public ::testing::Test {
 protected:
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }

  // The lambda captures the fixture, not the fake, so a manager made after a test has replaced
  // fake_ works on the new one. The fixture must outlive the manager.
  std::unique_ptr<StorageManager> manager() {
    return std::make_unique<StorageManager>(5, false, 1, [this] { return std::make_unique<DataStorage>(fake_); });
  }
  UserPrincipalDao principals() { return UserPrincipalDao(std::make_unique<UserPrincipalStorage>(manager())); }
  UserProfileDao profiles() { return UserProfileDao(std::make_unique<UserProfileStorage>(manager())); }
  // Writes the item directly, past the DAO, so that malformed records can be put in place.
  void putPrincipal(const std::string& text) {
    fake_->Put(FakeKeychain::Domain::kUser, kDaoPrincipalService, "User DT", text);
  }
  std::string storedPrincipal() const {
    return fake_->Data(FakeKeychain::Domain::kUser, kDaoPrincipalService, "User DT");
  }
  bool logged(const std::string& text) {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }

  zztest::LogRoot root_;
  std::shared_ptr<FakeKeychain> fake_ = std::make_shared<FakeKeychain>();
  const std::string token_ = zztest::DeviceTokenForUser("user-7");
};

TEST_F(UserPrincipalDaoTest, SavesTheRecordAsJsoncppWritesItAndReadsItBack) {
  ASSERT_EQ(principals().SaveUserPrincipal("group", "RUVODI_CREATOR_ID", token_, "c2VhbGVk"), 0);
  // The text is compared whole: members in alphabetical order, tab indents, and both times equal
  // to the wall time of the test clock.
  EXPECT_EQ(storedPrincipal(), "{\n"
                               "\t\"creationTimestamp\" : 1797156348123,\n"
                               "\t\"creatorId\" : \"RUVODI_CREATOR_ID\",\n"
                               "\t\"deviceToken\" : \"" + token_ + "\",\n"
                               "\t\"identifierForDOVInteraction\" : \"c2VhbGVk\",\n"
                               "\t\"modificationTimestamp\" : 1797156348123\n"
                               "}");
  int status = 0;
  auto entity = principals().GetUserPrincipal("group", status);
  ASSERT_TRUE(entity);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entity->GetCreatorId(), "RUVODI_CREATOR_ID");
  EXPECT_EQ(entity->GetCreationTimestamp(), 1797156348123u);
  EXPECT_EQ(entity->GetModificationTimestamp(), 1797156348123u);
  // The record has no user id member; the id is read out of the device token.
  EXPECT_EQ(entity->GetUserId(), "user-7");
  EXPECT_EQ(entity->GetEncryptedIdentifier(), "c2VhbGVk");
  EXPECT_EQ(entity->GetDeviceToken(), token_);
  // The stored member of this name is returned as the encrypted identifier above. Nothing is
  // decrypted at this level, so the plain one stays empty.
  EXPECT_EQ(entity->GetIdentifierForDOVInteraction(), "");
}

TEST_F(UserPrincipalDaoTest, EverySaveWritesBothTimesAnew) {
  ASSERT_EQ(principals().SaveUserPrincipal("", "creator", token_, "a"), 0);
  root_.clock.Advance(5000);
  ASSERT_EQ(principals().SaveUserPrincipal("", "creator", token_, "b"), 0);
  int status = 0;
  auto entity = principals().GetUserPrincipal("", status);
  ASSERT_TRUE(entity);
  // 1797156348123 + 5000: the creation time is not carried over from the first record. The second
  // save replaces the item, so the count below stays at 1.
  EXPECT_EQ(entity->GetCreationTimestamp(), 1797156353123u);
  EXPECT_EQ(entity->GetEncryptedIdentifier(), "b");
  EXPECT_EQ(fake_->ItemCount(), 1u);
}

TEST_F(UserPrincipalDaoTest, ASaveAtTheEpochCanStillBeRead) {
  root_.clock.SetWall(0);  // a zero time would read as an incomplete record
  ASSERT_EQ(principals().SaveUserPrincipal("", "creator", token_, "a"), 0);
  int status = 0;
  // A stored time of 0 gives status 5 on reading, as the case table below shows, so a successful
  // read means the save wrote something other than 0.
  EXPECT_TRUE(principals().GetUserPrincipal("", status));
  EXPECT_EQ(status, 0);
}

TEST_F(UserPrincipalDaoTest, ReadStatusOfEachStoredForm) {
  const std::string t = token_;
  struct Case {
    std::string stored;  // "" : no item
    int status;
    const char* logged;
  };
  // Status 9 means no item; 3, text that is not JSON or a value of the wrong type or sign; 5, a
  // member that is absent, empty or zero; 4, a device token that cannot be parsed. The text "null"
  // is valid JSON that reads as having no members, so it gives 5, while an array gives 3.
  const Case cases[] = {
      {"", 9, "GetUserPrincipal failed in GetUserProfile, status: 8"},
      {"not json", 3, "GetUserPrincipal failed in parsing principal"},
      {R"({"creatorId":"c","deviceToken":")" + t + R"(","creationTimestamp":"1","modificationTimestamp":2})", 3,
       "GetUserPrincipal : exception in parsing principal"},
      {R"({"creatorId":"c","deviceToken":")" + t + R"(","creationTimestamp":-1,"modificationTimestamp":2})", 3,
       "GetUserPrincipal : exception in parsing principal"},
      {"[1, 2]", 3, "GetUserPrincipal : exception in parsing principal"},
      {"null", 5, "GetUserPrincipal : error invalid stored principal"},
      {R"({"creatorId":"c","deviceToken":")" + t + R"(","creationTimestamp":1})", 5,
       "GetUserPrincipal : error invalid stored principal"},
      {R"({"creatorId":"c","deviceToken":")" + t + R"(","creationTimestamp":1,"modificationTimestamp":0})", 5,
       "GetUserPrincipal : error invalid stored principal"},
      {R"({"creatorId":"","deviceToken":")" + t + R"(","creationTimestamp":1,"modificationTimestamp":2})", 5,
       "GetUserPrincipal : error invalid stored principal"},
      {R"({"creatorId":"c","deviceToken":"","creationTimestamp":1,"modificationTimestamp":2})", 5,
       "GetUserPrincipal : error invalid stored principal"},
      {R"({"creatorId":"c","deviceToken":"a.b","creationTimestamp":1,"modificationTimestamp":2})", 4,
       "GetUserPrincipal failed in parsing device token"},
      {R"({"creatorId":"c","deviceToken":")" + zztest::DeviceTokenWithPayload("{") +
           R"(","creationTimestamp":1,"modificationTimestamp":2})",
       4, "GetUserPrincipal failed in parsing device token"},
      // Any order and layout; the identifier is not checked here.
      {R"({"modificationTimestamp":2,"creationTimestamp":1,"deviceToken":")" + t + R"(","creatorId":"c"})", 0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // A new keychain for each case, so that the first case finds no item and no record is left
    // over from the one before.
    fake_ = std::make_shared<FakeKeychain>();
    if (!c.stored.empty()) putPrincipal(c.stored);
    int status = 0;
    auto entity = principals().GetUserPrincipal("", status);
    EXPECT_EQ(status, c.status);
    // An entity is returned exactly when the status is 0.
    EXPECT_EQ(entity != nullptr, c.status == 0);
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged));
    }
  }
}

TEST_F(UserPrincipalDaoTest, StorageFailuresOfReadWriteAndDelete) {
  // Access denied (twice: the read is tried again once), then a data
  // retrieval failure.
  fake_->Script("Find", {-61, -61, -25316});
  int status = 0;
  EXPECT_FALSE(principals().GetUserPrincipal("", status));
  EXPECT_EQ(status, 8);
  status = 0;
  EXPECT_FALSE(principals().GetUserPrincipal("", status));
  EXPECT_EQ(status, 2);

  // A save is not tried again: the first takes only the -61, which leaves -25316 for the second.
  // With a retry the first would use up both and the second would succeed.
  fake_->Script("Create", {-61, -25316});
  EXPECT_EQ(principals().SaveUserPrincipal("", "c", token_, "x"), 7);
  EXPECT_EQ(principals().SaveUserPrincipal("", "c", token_, "x"), 1);
  // The log carries the status of the storage layer, which is not the number returned to the
  // caller.
  EXPECT_TRUE(logged("SaveUserPrincipal failed in SaveUserProfile, status: 9"));

  EXPECT_EQ(principals().DeleteUserPrincipal("", ""), 1);  // nothing there
  EXPECT_TRUE(logged("DeleteUserPrincipal failed in RemoveUserProfile, status: 8"));
  ASSERT_EQ(principals().SaveUserPrincipal("", "c", token_, "x"), 0);
  fake_->Script("Delete", {-61});
  EXPECT_EQ(principals().DeleteUserPrincipal("", ""), 7);
  // The refused delete left the item in place. Had it gone, this call would give 1, as for the
  // missing item above.
  EXPECT_EQ(principals().DeleteUserPrincipal("", ""), 0);
  EXPECT_EQ(fake_->ItemCount(), 0u);
}

TEST_F(UserPrincipalDaoTest, ProfileInfoIsOpaqueAndEveryFailureIsThree) {
  std::string profile = "untouched";
  // A missing item and a refused keychain call give the same 3, so a caller cannot tell them apart
  // by the status.
  EXPECT_EQ(profiles().GetUserProfileInfo(profile), 3);
  EXPECT_TRUE(logged("GetUserProfileInfo failed in GetUserProfileInfo"));
  EXPECT_EQ(profiles().RemoveUserProfileInfo(), 3);
  ASSERT_EQ(profiles().SaveUserProfileInfo("c2VhbGVkIHByb2ZpbGU="), 0);
  // The text is stored exactly as given, with no JSON around it.
  EXPECT_EQ(fake_->Data(FakeKeychain::Domain::kUser, kDaoProfileService, "User Profile"), "c2VhbGVkIHByb2ZpbGU=");
  ASSERT_EQ(profiles().GetUserProfileInfo(profile), 0);
  EXPECT_EQ(profile, "c2VhbGVkIHByb2ZpbGU=");
  fake_->Script("Modify", {-61});  // the item exists: the save updates it
  EXPECT_EQ(profiles().SaveUserProfileInfo("other"), 3);
  EXPECT_EQ(profiles().RemoveUserProfileInfo(), 0);
}

}  // namespace
