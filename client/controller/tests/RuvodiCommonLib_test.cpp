// One process per test: the library's factory, logger, proxy cache and storage maker are process-wide.
#include "client/controller/RuvodiCommonLib.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/DataStorage.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/FakeKeychain.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi;
using zaruz::ruvodi::internal::DataStorage;
using zaruz::ruvodi::internal::StorageManager;

// Saving and reading map the same storage status through separate functions, because the caller's
// answer can differ: status 2 gives 245 on a save but 503 on a read.
TEST(RuvodiCommonLibTablesTest, StorageAndPrincipalStatuses) {
  struct Case {
    int status, set, get;
  };
  // Each row holds the storage status, the code for a save and the code for a read. The two codes
  // differ for 2, 3, 5, 6 and 7, where a read falls back to 503. Both 12 and -1 end in 503 as
  // well, so an unexpected number still yields a failure code.
  const Case storage[] = {{0, 0, 0},     {1, 503, 503}, {2, 245, 503}, {3, 246, 503}, {4, 503, 503},
                          {5, 5, 503},   {6, 243, 503}, {7, 244, 503}, {8, 242, 242}, {9, 238, 238},
                          {10, 503, 503}, {11, 251, 251}, {12, 503, 503}, {-1, 503, 503}};
  for (const auto& c : storage) {
    EXPECT_EQ(RuvodiCommonLib::MapStorageStatusForSet(c.status), c.set) << c.status;
    EXPECT_EQ(RuvodiCommonLib::MapStorageStatusForGet(c.status), c.get) << c.status;
  }
  // Status 6 is absent because its code depends on the second argument; the loop asserts that the
  // flag changes nothing for the rows listed here. Two statuses may share a code, as 4 and 5 share
  // 238.
  const std::pair<int, int> principal[] = {{0, 0},   {1, 240}, {2, 239}, {3, 237},  {4, 238},  {5, 238},
                                           {7, 102}, {8, 5},   {9, 106}, {10, 104}, {11, 103}, {12, 501},
                                           {-1, 501}};
  for (const auto& [status, code] : principal) {
    EXPECT_EQ(RuvodiCommonLib::MapPrincipalStatus(status, false), code) << status;
    EXPECT_EQ(RuvodiCommonLib::MapPrincipalStatus(status, true), code) << status;
  }
  // A missing principal item: "not found" when reading, a storage failure when saving.
  EXPECT_EQ(RuvodiCommonLib::MapPrincipalStatus(6, false), 218);
  EXPECT_EQ(RuvodiCommonLib::MapPrincipalStatus(6, true), 242);
}

// The library's storage over one fake keychain, or no storage at all.
class RuvodiCommonLibProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library calls this maker whenever it needs storage, so noStorage_ is read at that moment
    // and a test can flip it halfway. Managers made here wrap the same keychain_, so what one
    // manager writes a later one can read.
    RuvodiLibFactory::SetStorageManagerMaker([this](int environment, bool vdi, int kind) {
      if (noStorage_) return std::unique_ptr<StorageManager>();
      return std::make_unique<StorageManager>(environment, vdi, kind,
                                              [this] { return std::make_unique<DataStorage>(keychain_); });
    });
  }
  void TearDown() override {
    // The maker captured this fixture's address, so it has to be gone before the fixture is
    // destroyed.
    RuvodiLibFactory::SetStorageManagerMaker(nullptr);
    RuvodiLibFactory::Reset();
  }
  std::string log() const { return root_.logs + "/RuvodiClient_default.log"; }

  // Declared first, so the private log root exists before lib_ is fetched and outlives the other
  // members.
  zztest::LogRoot root_;
  // Shared ownership lets the test inspect the keychain while the DataStorage objects made by the
  // maker also hold it.
  std::shared_ptr<zztest::FakeKeychain> keychain_ = std::make_shared<zztest::FakeKeychain>();
  bool noStorage_ = false;
  // Only a reference: the instance outlives the fixture, and so does any state it keeps.
  RuvodiCommonLib& lib_ = RuvodiCommonLib::GetInstance();
};

TEST_F(RuvodiCommonLibProxyTest, APairKeptForTheSessionOnlyTouchesNoKeychain) {
  EXPECT_EQ(lib_.SetProxyCredentials("proxyuser", "pr0xy-pass", false), make_error_code(kSuccess));
  // Checked before the read below, so an empty call list speaks for the save alone. The read then
  // has to be answered from memory.
  EXPECT_TRUE(keychain_->Calls().empty());
  auto read = lib_.GetProxyCredentials();
  EXPECT_EQ(read.status, make_error_code(kSuccess));
  ASSERT_TRUE(read.result);
  EXPECT_EQ(read.result->userName, "proxyuser");
  EXPECT_EQ(read.result->password, "pr0xy-pass");
  EXPECT_TRUE(zztest::FileHasLineWith(
      log(), "Description=\"SetProxyCredentials - returned with : SecureStorageStatus:0 & RuvodiStatusCode:0\""));
  // The check above has shown that the log was written, so the password's absence is not just a
  // missing file.
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "pr0xy-pass"));
}

TEST_F(RuvodiCommonLibProxyTest, APersistedPairIsWrittenAndReadBackAfterTheCacheIsGone) {
  EXPECT_EQ(lib_.SetProxyCredentials("proxyuser", "pr0xy-pass", true), make_error_code(kSuccess));
  using Domain = zztest::FakeKeychain::Domain;
  // The pair is kept as two separate items in the user domain, one for the name and one for the
  // password.
  EXPECT_EQ(keychain_->Data(Domain::kUser, "Zaruz Proxy Username", "Username"), "proxyuser");
  EXPECT_EQ(keychain_->Data(Domain::kUser, "Zaruz Proxy Password", "Password"), "pr0xy-pass");
  // Without this the read could be answered from the cache and would prove nothing about the
  // keychain.
  StorageManager::ClearProxyCredentialsCache();
  auto read = lib_.GetProxyCredentials();
  ASSERT_TRUE(read.result);
  EXPECT_EQ(read.result->password, "pr0xy-pass");
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "pr0xy-pass"));
}

TEST_F(RuvodiCommonLibProxyTest, NothingStoredOrNoStorageGivesNoRecord) {
  auto missing = lib_.GetProxyCredentials();
  EXPECT_EQ(missing.status, make_error_code(RuvodiStatusCode::kStorageDataNotFound));
  EXPECT_FALSE(missing.result);
  // From here the maker returns null, so the same read moves from storage status 8 (code 242) to
  // status 4 (code 503), as the two log lines below show.
  noStorage_ = true;
  auto none = lib_.GetProxyCredentials();
  EXPECT_EQ(none.status, make_error_code(kGenericFailure));
  EXPECT_FALSE(none.result);
  // Even a pair meant for the session only needs a storage manager, so the save fails too.
  EXPECT_EQ(lib_.SetProxyCredentials("u", "p", false), make_error_code(kGenericFailure));
  EXPECT_TRUE(zztest::FileHasLineWith(
      log(), "Description=\"GetProxyCredentials - returned with : SecureStorageStatus:8 & RuvodiStatusCode:242\""));
  EXPECT_TRUE(zztest::FileHasLineWith(
      log(), "Description=\"GetProxyCredentials - returned with : SecureStorageStatus:4 & RuvodiStatusCode:503\""));
}

TEST_F(RuvodiCommonLibProxyTest, StatusLinesCarryTheMessageAndTheCodeAsErrorId) {
  lib_.LogStatus("RuvodiAppLib", "GetPrincipal", make_error_code(kSuccess));
  lib_.LogStatus("RuvodiAppLib", "DovAccessToken", make_error_code(kNotConfigured));
  auto lines = zztest::LinesOf(log());
  // Exactly one line per call. The assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Component=ruvodi-lib_RuvodiAppLib Description=\"GetPrincipal Status: Success\""),
            std::string::npos);
  // A success leaves the ErrorID field out altogether rather than printing a zero; a failure
  // prints its number, here 2.
  EXPECT_EQ(lines[0].find("ErrorID"), std::string::npos);
  EXPECT_NE(lines[1].find("Component=ruvodi-lib_RuvodiAppLib ErrorID=2 Description=\"DovAccessToken Status: "
                          "Not Configured\""),
            std::string::npos);
}

}  // namespace
