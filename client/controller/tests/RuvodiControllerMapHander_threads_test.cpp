/*
 * Checks how the registry starts and waits for requests whose bodies run on request threads. A
 * test adds requests with a launcher that returns the run's handle, lets the registry execute
 * them, and uses promises and a gate to hold a run at a known point. That makes the order of
 * start, wait and finish visible without sleeping. The last test has two forms, since a request
 * that executes itself from its own run is refused in a release build and stops a debug build.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "client/controller/RuvodiControllerMapHander.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/ThreadWrapper.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ChildTempFolders.h"

namespace {

using namespace zaruz::ruvodicontroller;
using zaruz::ruvodi::ThreadWrapper;

// An upper bound that is spent only when something hangs; it turns a deadlock into a failed
// assertion.
constexpr auto kMapHanderLimit = std::chrono::seconds(30);

// A gate that a run waits at until the test opens it.
struct MapHanderGate {
  // Must stay above opened, whose initializer takes the future from this promise.
  std::promise<void> open;
  // A shared future, because several runs may wait at the same gate.
  std::shared_future<void> opened = open.get_future().share();
};

class RuvodiControllerMapHanderRunTest : public ::testing::Test {
 protected:
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }

  // A request whose every run calls `body` on a request thread.
  std::shared_ptr<Request> Add(uint64_t id, std::function<void()> body) {
    // The launcher copies id and body, since it outlives this call and is invoked again for each
    // later run.
    return registry_.AddRequest<ProfileApiResult>(id, nullptr, nullptr, 1, [id, body] {
      return ThreadWrapper::RunRequestAsync(id, body);
    });
  }

  // Declared before registry_, so the log folder is destroyed after the registry.
  zztest::LogRoot root_;
  RuvodiControllerMapHander registry_;
};

TEST_F(RuvodiControllerMapHanderRunTest, PendingRequestsStartOnceInIdOrder) {
  std::mutex mutex;
  std::vector<uint64_t> started;  // in launch order
  for (int i = 0; i < 3; ++i) {
    uint64_t id = registry_.NextRequestId();
    // The id is recorded in the launcher and not in the thread's body: threads may get going in
    // any order, while launches follow the registry's order.
    registry_.AddRequest<ProfileApiResult>(id, nullptr, nullptr, 1, [id, &mutex, &started] {
      std::lock_guard<std::mutex> lock(mutex);
      started.push_back(id);
      return ThreadWrapper::RunRequestAsync(id, [] {});
    });
  }
  registry_.ExecutePendingRequests();
  // The second call finds nothing pending, so each runCount stays 1 and no id appears twice in
  // started.
  registry_.ExecutePendingRequests();
  registry_.WaitForAllRequests();
  EXPECT_EQ(started, (std::vector<uint64_t>{1, 2, 3}));
  for (uint64_t id : {1, 2, 3}) EXPECT_EQ(registry_.GetRequest(id)->runCount, 1);
}

TEST_F(RuvodiControllerMapHanderRunTest, ARunAgainWaitsForThePreviousRunAfterStartingItsOwn) {
  MapHanderGate gate;
  std::promise<void> firstStarted;
  std::promise<void> secondStarted;
  std::atomic<int> runs{0};
  auto request = Add(1, [&] {
    // The first run blocks at the gate; a later one only reports its start. The counter is atomic
    // because the two runs overlap on different threads.
    if (++runs == 1) {
      firstStarted.set_value();
      gate.opened.wait();
    } else {
      secondStarted.set_value();
    }
  });
  registry_.ExecuteRequest(request);
  // Otherwise the second run's body can be the one that counts first.
  ASSERT_EQ(firstStarted.get_future().wait_for(kMapHanderLimit), std::future_status::ready);
  // Runs on its own thread, because this call blocks until the first run has ended, and that run
  // waits for a gate the test opens later.
  auto again = std::async(std::launch::async, [&] { registry_.ExecuteRequest(request); });
  // The second body starts while the first is still held, which proves that the new run is
  // launched before the wait for the old one.
  ASSERT_EQ(secondStarted.get_future().wait_for(kMapHanderLimit), std::future_status::ready);
  // The second run has ended, yet the call still waits for the first.
  EXPECT_NE(again.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  gate.open.set_value();
  ASSERT_EQ(again.wait_for(kMapHanderLimit), std::future_status::ready);
  EXPECT_EQ(request->runCount, 2);
  registry_.WaitForAllRequests();
}

TEST_F(RuvodiControllerMapHanderRunTest, WaitForAllRequestsWaitsForEveryLatestRun) {
  MapHanderGate gate;
  std::atomic<int> finished{0};
  // Both bodies stop at the one gate, so neither can finish before it opens; finished reaches 2
  // only if both runs were waited for.
  for (uint64_t id = 1; id <= 2; ++id) registry_.ExecuteRequest(Add(id, [&] {
    gate.opened.wait();
    ++finished;
  }));
  auto waiting = std::async(std::launch::async, [&] { registry_.WaitForAllRequests(); });
  EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  gate.open.set_value();
  ASSERT_EQ(waiting.wait_for(kMapHanderLimit), std::future_status::ready);
  EXPECT_EQ(finished, 2);
}

#ifdef NDEBUG
TEST_F(RuvodiControllerMapHanderRunTest, ARequestRunAgainFromItsOwnRunIsRefused) {
  // Declared before it is assigned, because the body refers to it and reads it only once the run
  // has begun.
  std::shared_ptr<Request> request;
  request = Add(1, [&] { registry_.ExecuteRequest(request); });
  registry_.ExecuteRequest(request);
  // The refusal happens on the request thread, so the count and the log are read only after that
  // run has ended.
  registry_.WaitForAllRequests();
  EXPECT_EQ(request->runCount, 1);
  EXPECT_TRUE(zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log",
                                      "Description=\"ExecuteRequest: Refused - request 1 is run again from its "
                                      "own run\""));
}
#else
TEST_F(RuvodiControllerMapHanderRunTest, ARequestRunAgainFromItsOwnRunStopsADebugBuild) {
  // This style starts the test program anew for the child instead of only forking, which matters
  // because the statement creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each child makes its own root and dies with it in place.
  zztestbed::ChildTempFolders childFolders;
  EXPECT_DEATH(
      {
        std::shared_ptr<Request> request;
        request = Add(1, [&] { registry_.ExecuteRequest(request); });
        registry_.ExecuteRequest(request);
        registry_.WaitForAllRequests();
      },
      "run again from inside its own run");
}
#endif

}  // namespace
