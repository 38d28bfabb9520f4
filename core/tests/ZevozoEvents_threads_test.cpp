#include "core/ZevozoEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ZevozoEventsThreadsTest, UnlimitedWaitEndsWhenAnotherThreadSets) {
  Zevozo_Event_t* event = CreateEvnt();
  ASSERT_NE(event, nullptr);
  std::thread setter([&] { EXPECT_EQ(SetEvnt(event), 0); });
  EXPECT_EQ(WaitforEvent(event, -1), 0);
  setter.join();
  EXPECT_EQ(WaitforEvent(event, 0), 1);
  DestroyEvent(event);
}

// Each set releases exactly one of two waiters; the other keeps waiting until
// the next set.
TEST(ZevozoEventsThreadsTest, OneWaiterPerSet) {
  Zevozo_Event_t* event = CreateEvnt();
  ASSERT_NE(event, nullptr);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    EXPECT_EQ(WaitforEvent(event, -1), 0);
    ++woken;
  };
  std::thread a(waiter), b(waiter);
  SetEvnt(event);
  while (woken.load() < 1) std::this_thread::yield();
  SetEvnt(event);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(WaitforEvent(event, 0), 1);
  DestroyEvent(event);
}

// Two threads hand a token back and forth through two events while each side
// waits with very short time-outs, so sets keep landing together with
// time-outs. A set lost there would stall the exchange; the bound on the
// number of waits turns such a stall into a failure instead of a hang.
TEST(ZevozoEventsThreadsTest, NoSetIsLostAtATimeOut) {
  Zevozo_Event_t* ping = CreateEvnt();
  Zevozo_Event_t* pong = CreateEvnt();
  ASSERT_NE(ping, nullptr);
  ASSERT_NE(pong, nullptr);
  constexpr int kRounds = 2000;
  constexpr long kMaxWaitsPerRound = 20000;
  auto await = [&](Zevozo_Event_t* event, int round) {
    for (long i = 0; i < kMaxWaitsPerRound; ++i) {
      int r = WaitforEvent(event, static_cast<int>(i % 2));
      if (r == 0) return true;
      if (r != 1) break;
    }
    ADD_FAILURE() << "set lost in round " << round;
    return false;
  };
  std::thread partner([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (!await(ping, round)) break;
      SetEvnt(pong);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    SetEvnt(ping);
    if (!await(pong, round)) break;
  }
  partner.join();
  DestroyEvent(ping);
  DestroyEvent(pong);
}

}  // namespace
