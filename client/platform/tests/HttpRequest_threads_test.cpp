// The send-and-retry loop with scripted exchanges; retry waits run on the
// test's library clock, which only the test moves.

#include "client/platform/HttpRequest.h"

#include <gtest/gtest.h>

#include <future>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/ScriptedRequest.h"
#include "testbed/Eventually.h"

namespace {

using zaruz::ruvodi::internal::HttpRequest;
using zaruz::ruvodi::internal::HttpRestResponseData;
using zaruz::ruvodi::internal::SendHttpRequestSync;
using RetryStatus = zaruz::ruvodi::internal::HttpRequestStatus;

class HttpRequestRetryTest : public ::testing::Test {
 protected:
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }

  // Waits for the send's next retry wait and returns its length on the clock.
  int64_t nextWait() {
    int64_t deadline = 0;
    EXPECT_TRUE(zztestbed::eventually([&] { return HttpRequest::NextRetryDeadline(deadline); }));
    return deadline - root_.clock.MonotonicMillis();
  }
  // Moves the clock by `millis` and lets the waits look at it.
  void advance(int64_t millis) {
    root_.clock.Advance(millis);
    HttpRequest::WakeRetryWaits();
  }

  zztest::LogRoot root_;
};

TEST_F(HttpRequestRetryTest, RetriesWaitTwoThenFourSecondsAndEndWithTheLastStatus) {
  struct Case {
    std::vector<RetryStatus> results;
    RetryStatus expected;
  };
  const Case cases[] = {
      {{RetryStatus::TIMED_OUT, RetryStatus::TIMED_OUT, RetryStatus::SUCCESS}, RetryStatus::SUCCESS},
      {{RetryStatus::NETWORK_ERROR}, RetryStatus::NETWORK_ERROR},
  };
  for (const auto& c : cases) {
    zztest::ScriptedRequest request(c.results);
    HttpRestResponseData response;
    auto send = std::async(std::launch::async, [&] { return SendHttpRequestSync(request, response, 60, 2); });
    EXPECT_EQ(nextWait(), 2000);
    advance(1999);  // not yet: the wait goes on to its deadline
    EXPECT_EQ(nextWait(), 1);
    EXPECT_EQ(request.calls.load(), 1);
    advance(1);
    EXPECT_TRUE(zztestbed::eventually([&] { return request.calls.load() == 2; }));
    EXPECT_EQ(nextWait(), 4000);
    advance(4000);
    EXPECT_EQ(send.get(), c.expected);
    EXPECT_EQ(request.calls.load(), 3);
    EXPECT_EQ(response.httpResponseCode, 203);
  }
}

TEST_F(HttpRequestRetryTest, LaterWaitsStayAtFiveSeconds) {
  zztest::ScriptedRequest request({RetryStatus::NETWORK_ERROR});
  HttpRestResponseData response;
  auto send = std::async(std::launch::async, [&] { return SendHttpRequestSync(request, response, 60, 5); });
  int attempts = 1;
  for (int64_t expected : {2000, 4000, 5000, 5000, 5000}) {
    ASSERT_TRUE(zztestbed::eventually([&] { return request.calls.load() == attempts; }));
    EXPECT_EQ(nextWait(), expected);
    advance(expected);
    ++attempts;
  }
  EXPECT_EQ(send.get(), RetryStatus::NETWORK_ERROR);
  EXPECT_EQ(request.calls.load(), 6);
}

TEST_F(HttpRequestRetryTest, CancellingTheInFlightListEndsRunningExchanges) {
  zztest::ScriptedRequest held({RetryStatus::SUCCESS}, true);
  HttpRestResponseData response;
  auto send = std::async(std::launch::async, [&] { return SendHttpRequestSync(held, response, 60, 2); });
  ASSERT_TRUE(zztestbed::eventually([&] { return held.holding.load(); }));
  HttpRequest::CancelAllInFlightRequets();
  EXPECT_EQ(send.get(), RetryStatus::CANCELLED);
  EXPECT_EQ(held.cancels.load(), 1);
  HttpRequest::CancelAllInFlightRequets();  // the list is empty now
  EXPECT_EQ(held.cancels.load(), 1);
  EXPECT_FALSE(HttpRequest::IsShutDown());
  // A cancelled request stays cancelled; the library itself still sends.
  EXPECT_EQ(SendHttpRequestSync(held, response, 60, 0), RetryStatus::CANCELLED);
  zztest::ScriptedRequest fresh({RetryStatus::SUCCESS});
  EXPECT_EQ(SendHttpRequestSync(fresh, response, 60, 0), RetryStatus::SUCCESS);
}

}  // namespace
