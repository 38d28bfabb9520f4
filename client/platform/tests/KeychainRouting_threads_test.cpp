/*
 * Checks who writes the user's stored items: the helper program when a marker file is present, or
 * the library itself when it is not. Each test works in the support folder of its private root,
 * where a helper that journals its calls has been installed. The tests then compare two views, the
 * journal for whether the helper ran and the item store for what was saved.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/DataStorage.h"
#include "client/platform/FileKeychain.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/AesGcm.h"
#include "platform/HexText.h"
#include "platform/ItemStore.h"
#include "testbed/TestPaths.h"

namespace {

using namespace zaruz::ruvodi::internal;

// The journal holds hashes in place of plain values, so expected lines are built with this.
std::string routedValueHash(const std::string& value) {
  return zzplatform::LowerHex(zzplatform::Sha256Bytes(value));
}

// The stand-in helper installed in the support folder of a private root,
// the caller named "App1.0", and the place of the routing marker.
class KeychainRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OSUtils::GetLocalSupportFolder(support_), 0);
    std::string macos = support_ + "Zevozo/Rerida/P7/ruvodiu_helper.app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    std::filesystem::copy_file(
        zztestbed::BinaryDir() + "/testbed/ruvodiu/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper",
        macos + "/ruvodiu_helper");
    journal_ = macos + "/journal";
    std::filesystem::create_directories(support_ + "DeploymentConfigs");
    marker_ = support_ + "DeploymentConfigs/KeychainRouteToRuvodiU.CONFIG";
    // An instance left from earlier would keep its own caller name, so it is released before one
    // is made for "App" and "1.0", which the journal shows joined as App1.0.
    RuvodiUCommands::ReleaseInstance();
    zaruz::ruvodi::RuvodiLibFactory::GetRuvodiUCommands("App", "1.0");
  }
  void TearDown() override { RuvodiUCommands::ReleaseInstance(); }

  // The write takes a path relative to the root, so the root's path and the slash after it are cut
  // off: with root /tmp/r, /tmp/r/x becomes x.
  void PlaceMarker() { root_.root.write(marker_.substr(root_.root.path().size() + 1), ""); }
  static std::string Stored(const std::string& service, const std::string& account) {
    std::unique_ptr<zzplatform::ItemStore> store;
    std::string data;
    if (zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store) != 0 ||
        store->Find(service, account, &data) != 0)
      return "<none>";
    return data;
  }

  zztest::LogRoot root_;
  std::string support_, journal_, marker_;
};

TEST_F(KeychainRoutingTest, WithTheMarkerTheHelperStoresWithoutItTheLibrary) {
  StorageManager manager(5, false);
  PlaceMarker();
  ASSERT_EQ(manager.SaveUserProfile("principal-1"), 0);
  auto journal = zztest::LinesOf(journal_);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], "savetostorage caller=App1.0 data=" + routedValueHash("principal-1") +
                            " key=" + routedValueHash("User DT") +
                            " resourcename=" + routedValueHash("Zaruz User Info"));
  EXPECT_EQ(Stored("Zaruz User Info", "User DT"), "principal-1");
  std::string principal;
  ASSERT_EQ(manager.GetUserProfile(principal), 0);
  EXPECT_EQ(principal, "principal-1");
  // The read went through the helper too, adding a second line to the one from the save.
  EXPECT_EQ(zztest::LinesOf(journal_).size(), 2u);

  // Attributes are not sent along.
  DataStorage storage(std::make_shared<FileKeychain>());
  QueryPairs attributes{{"a", "b"}};
  ASSERT_EQ(storage.SaveToUserStorage("Res", "Key", "value", &attributes), 0);
  EXPECT_EQ(Stored("Res", "Key"), "value");
  EXPECT_EQ(Stored("Res", "Key{|}ATTRIBUTES"), "<none>");

  // Without the marker the library writes the store itself; the helper is
  // not started.
  ASSERT_EQ(unlink(marker_.c_str()), 0);
  // Taken as a baseline: the save, read and removal that follow must leave the journal at this
  // length.
  size_t lines = zztest::LinesOf(journal_).size();
  ASSERT_EQ(manager.SaveUserProfile("principal-2"), 0);
  EXPECT_EQ(Stored("Zaruz User Info", "User DT"), "principal-2");
  ASSERT_EQ(manager.GetUserProfile(principal), 0);
  EXPECT_EQ(principal, "principal-2");
  EXPECT_EQ(manager.RemoveUserProfile(), 0);
  EXPECT_EQ(zztest::LinesOf(journal_).size(), lines);

  // The helper's "not found" comes back as it is.
  PlaceMarker();
  // The item was removed just before without the helper, so both calls now report 8 through it.
  EXPECT_EQ(manager.GetUserProfile(principal), 8);
  EXPECT_EQ(manager.RemoveUserProfile(), 8);
}

TEST_F(KeychainRoutingTest, AMarkerOthersCouldHavePlacedIsIgnored) {
  PlaceMarker();
  // Mode 0775 lets the group write to the folder, which is enough for the marker in it to be
  // disregarded.
  ASSERT_EQ(chmod((support_ + "DeploymentConfigs").c_str(), 0775), 0);
  StorageManager manager(5, false);
  ASSERT_EQ(manager.SaveOSUserGuid("guid"), 0);
  EXPECT_EQ(Stored("Zaruz User OS Info", "User OS Info"), "guid");
  // The helper creates its journal when it runs, so a missing file shows that the library stored
  // the value itself.
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

}  // namespace
