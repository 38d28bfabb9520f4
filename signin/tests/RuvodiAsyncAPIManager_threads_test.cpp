#include "signin/RuvodiAsyncAPIManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "client/controller/RuvodiStatusCode.h"

namespace {

using zzsignin::RuvodiAsyncAPIManager;

constexpr int kLongWaitMs = 60000;

TEST(RuvodiAsyncAPIManagerTest, ASignalBeforeTheWaitIsKept) {
  RuvodiAsyncAPIManager table;
  ASSERT_TRUE(table.addElement("GetDOVProfile"));
  EXPECT_TRUE(table.setData("GetDOVProfile", "answer"));
  EXPECT_TRUE(table.setEvent("GetDOVProfile"));
  EXPECT_EQ(table.waitForAPIEvent("GetDOVProfile", kLongWaitMs), 0);
  EXPECT_EQ(table.getData("GetDOVProfile"), "answer");
  // Only data was stored: the status stays success.
  EXPECT_FALSE(table.getError("GetDOVProfile"));
  EXPECT_TRUE(table.cleanResponse("GetDOVProfile"));
  EXPECT_FALSE(table.cleanResponse("GetDOVProfile"));
}

TEST(RuvodiAsyncAPIManagerTest, ASecondCallOfTheSameApiIsRefusedAndTheFirstCompletes) {
  RuvodiAsyncAPIManager table;
  ASSERT_TRUE(table.addElement("StoreDeviceToken"));
  auto first = std::async(std::launch::async, [&] { return table.waitForAPIEvent("StoreDeviceToken", kLongWaitMs); });
  EXPECT_FALSE(table.addElement("StoreDeviceToken"));
  EXPECT_TRUE(table.addElement("GetVoriroURL"));  // other names are independent
  EXPECT_TRUE(table.setError("StoreDeviceToken", zaruz::ruvodi::make_error_code(zaruz::ruvodi::kInvalidDeviceToken)));
  EXPECT_TRUE(table.setEvent("StoreDeviceToken"));
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(table.getError("StoreDeviceToken").value(), 220);
}

TEST(RuvodiAsyncAPIManagerTest, ACallbackAfterTheCallerGaveUpStoresNothing) {
  RuvodiAsyncAPIManager table;
  ASSERT_TRUE(table.addElement("GetVoriroURL"));
  EXPECT_EQ(table.waitForAPIEvent("GetVoriroURL", 0), 1);
  EXPECT_TRUE(table.cleanResponse("GetVoriroURL"));
  EXPECT_FALSE(table.checkEntry("GetVoriroURL"));
  EXPECT_FALSE(table.setData("GetVoriroURL", "late"));
  EXPECT_FALSE(table.setEvent("GetVoriroURL"));
  // A new call starts clean: the late signal was not kept.
  ASSERT_TRUE(table.addElement("GetVoriroURL"));
  EXPECT_EQ(table.waitForAPIEvent("GetVoriroURL", 0), 1);
  EXPECT_EQ(table.getData("GetVoriroURL"), "");
  EXPECT_EQ(table.waitForAPIEvent("NeverAdded", 0), 2);
}

TEST(RuvodiAsyncAPIManagerTest, ClosingWakesABlockedWaiterAndReturnsOnceItLeft) {
  // The destructor closes the table this way before it goes.
  RuvodiAsyncAPIManager table;
  ASSERT_TRUE(table.addElement("InitializeProfile"));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_EQ(table.waitForAPIEvent("InitializeProfile", kLongWaitMs), 0);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // usually inside its wait by now
  table.close();
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(RuvodiAsyncAPIManagerTest, AClosedTableRefusesNewCalls) {
  RuvodiAsyncAPIManager table;
  table.close();
  EXPECT_FALSE(table.addElement("GetDOVProfile"));
}

}  // namespace
