// One process per test: the device identifiers are cached for the process.
#include "client/identity/DeviceIdentifier.h"

#include <gtest/gtest.h>

#include <atomic>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;

// Sixty-four characters apiece, so a joined identifier can be checked by length as well as by
// text: 64 + 1 + 64 = 129.
const std::string kHardware(64, 'h');
const std::string kUser(64, 'u');

// Replaces both hash sources with counting fakes for one test. The lambdas capture this, so the
// destructor has to uninstall them, or a later lookup would call into a destroyed object.
struct CountingSources {
  CountingSources() {
    InstallDeviceHashSources(
        [this](std::string& h) {
          ++hardwareCalls;
          h = kHardware;
          return 0;
        },
        [this](std::string& h) {
          ++userCalls;
          // The call is counted before it fails, and h is left unwritten.
          if (failUser) return 1;
          h = kUser;
          return 0;
        });
    // Drops whatever was cached before the fakes went in, so that the first lookup in a test
    // reaches them and the counts start from there.
    ResetDeviceIdentifiers();
  }
  ~CountingSources() { InstallDeviceHashSources(nullptr, nullptr); }
  std::atomic<int> hardwareCalls{0}, userCalls{0};
  bool failUser = false;
};

TEST(DeviceIdentifierTest, CachedPerTypeUntilReset) {
  CountingSources sources;
  std::string id;
  ASSERT_EQ(GetDeviceIdentifier(0, id), 0);
  EXPECT_EQ(id, kHardware);
  EXPECT_EQ(GetDeviceIdentifier(0, id), 0);
  EXPECT_EQ(sources.hardwareCalls, 1);  // served from the cache
  ASSERT_EQ(GetDeviceIdentifier(5, id), 0);
  EXPECT_EQ(id, kHardware);  // any other type: the device identifier, cached under 5
  // Type 0 had already produced this same value, yet type 5 asked the source again: the cache is
  // keyed by the type passed in, not by the kind of identifier it resolves to.
  EXPECT_EQ(sources.hardwareCalls, 2);
  EXPECT_EQ(ResetDeviceIdentifiers(), 0);
  GetDeviceIdentifier(0, id);
  EXPECT_EQ(sources.hardwareCalls, 3);
}

TEST(DeviceIdentifierTest, Compositions) {
  CountingSources sources;
  std::string id;
  ASSERT_EQ(GetDeviceIdentifier(1, id), 0);
  EXPECT_EQ(id, kHardware + "-" + kUser);
  EXPECT_EQ(id.size(), 129u);
  ASSERT_EQ(GetDeviceIdentifier(2, id), 0);
  EXPECT_EQ(id, kUser);
  // Each wrapper gets the identifier of the one inside it and appends its own hash. The innermost
  // object adds no text and no separator, so the chain goes from "v" to "v.d" and not to ".v.d".
  DeviceIdentifierForDevice nested(std::make_unique<DeviceIdentifierForVDI>(
                                       std::make_unique<DeviceIdentifierImpl>(),
                                       [](std::string& h) {
                                         h = "v";
                                         return 0;
                                       }),
                                   [](std::string& h) {
                                     h = "d";
                                     return 0;
                                   });
  ASSERT_EQ(nested.GetIdentifier(id), 0);
  EXPECT_EQ(id, "v.d");
}

TEST(DeviceIdentifierTest, AFailedHashIsNotCached) {
  CountingSources sources;
  sources.failUser = true;
  std::string id = "kept";
  EXPECT_EQ(GetDeviceIdentifier(1, id), 1);
  EXPECT_EQ(id, "kept");
  sources.failUser = false;
  EXPECT_EQ(GetDeviceIdentifier(1, id), 0);
  // One failed call and one that succeeded. Had the failure been cached, the second lookup would
  // have returned 1 without asking the source.
  EXPECT_EQ(sources.userCalls, 2);
}

TEST(DeviceIdentifierTest, CompareDerivesFirst) {
  int calls = 0;
  auto source = [&](std::string& h) {
    ++calls;
    h = "hash";
    return 0;
  };
  DeviceIdentifierForDevice fresh(std::make_unique<DeviceIdentifierImpl>(), source);
  bool equal = false;
  // Compare hashes on first use and keeps the result, which is why the count stays at 1 for the
  // second comparison. It returns 0 for a match and 1 for a mismatch.
  EXPECT_EQ(fresh.Compare("hash", equal), 0);
  EXPECT_TRUE(equal);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fresh.Compare("other", equal), 1);
  EXPECT_FALSE(equal);
  EXPECT_EQ(calls, 1);
  DeviceIdentifierForUser failing(std::make_unique<DeviceIdentifierImpl>(), [](std::string&) { return 1; });
  // A failing source also gives 1, so the return value alone does not tell a mismatch from a
  // failure.
  EXPECT_EQ(failing.Compare("x", equal), 1);
  DeviceIdentifierImpl impl;
  // Set to true so that the check below proves Compare wrote false. With no hash behind it, even
  // the empty string does not match.
  equal = true;
  EXPECT_EQ(impl.Compare("", equal), 1);
  EXPECT_FALSE(equal);
  EXPECT_EQ(impl.Compare("hash", equal), 1);
}

TEST(DeviceIdentifierTest, PlatformHashesAndTheLibraryResetDeriveAgain) {
  zztest::LogRoot root;
  root.root.write("etc/machine-id", "serial-one\n");
  std::string expected, id;
  OSUtils::GetHardwareDeviceHash(expected);
  ASSERT_EQ(GetDeviceIdentifier(0, id), 0);
  EXPECT_EQ(id, expected);
  root.root.write("etc/machine-id", "serial-two\n");
  GetDeviceIdentifier(0, id);
  EXPECT_EQ(id, expected);  // cached
  zaruz::ruvodi::RuvodiLibFactory::GetInstance();
  ASSERT_TRUE(zaruz::ruvodi::RuvodiLibFactory::Reset());
  GetDeviceIdentifier(0, id);
  EXPECT_NE(id, expected);
  // Hashing directly again follows the changed file, so only the identifier cache had kept the old
  // value alive.
  OSUtils::GetHardwareDeviceHash(expected);
  EXPECT_EQ(id, expected);
}

}  // namespace
