/*
 * Checks which fields of the process-wide in-memory store each clearing call empties. The test
 * fills the store, takes a snapshot of all five values and compares it after Flush and again after
 * Reset.
 */
#include "client/platform/InMemoryStorage.h"

#include <gtest/gtest.h>

#include "client/platform/tests/support/LogRoot.h"

namespace {

using zaruz::ruvodi::internal::InMemoryStorage;

struct SessionFacts {
  std::string principal, deviceIdentifier, cachedGuid, currentGuid;
  bool localSignoutOverride;
  bool operator==(const SessionFacts&) const = default;
};

// Lets a failed comparison print the field values instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SessionFacts& f) {
  return out << "{" << f.principal << "," << f.deviceIdentifier << "," << f.cachedGuid << ","
             << f.currentGuid << "," << f.localSignoutOverride << "}";
}

SessionFacts factsOf(const InMemoryStorage& store) {
  return {store.GetPrincipal(), store.GetDeviceIdentifier(), store.GetCachedGuid(), store.GetCurrentGuid(),
          store.GetLocalSignoutOverride()};
}

void fillSession(InMemoryStorage& store, bool override) {
  store.SetPrincipal("token");
  store.SetDeviceIdentifier("device");
  store.SetCachedGuid("cached");
  store.SetCurrentGuid("current");
  store.SetLocalSignoutOverride(override);
}

TEST(InMemoryStorageTest, FlushAndResetClearTheirFields) {
  zztest::LogRoot root;
  InMemoryStorage& store = InMemoryStorage::GetInstance();
  EXPECT_EQ(&store, &InMemoryStorage::GetInstance());
  // Both flag values are tried, since a call that forced the flag to either one would pass
  // unnoticed with the other.
  for (bool override : {false, true}) {
    fillSession(store, override);
    EXPECT_EQ(factsOf(store), (SessionFacts{"token", "device", "cached", "current", override}));
    store.Flush();
    EXPECT_EQ(factsOf(store), (SessionFacts{"", "", "cached", "current", override}));
    // Flush has emptied two fields, so they are filled again to show that Reset clears all four
    // strings.
    fillSession(store, override);
    EXPECT_TRUE(store.Reset());
    EXPECT_EQ(factsOf(store), (SessionFacts{"", "", "", "", override}));
  }
  // The store outlives this test and the loop ends with the flag set.
  store.SetLocalSignoutOverride(false);
}

}  // namespace
