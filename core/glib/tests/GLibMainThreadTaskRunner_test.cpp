#include "core/glib/GLibMainThreadTaskRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zevozo::GLibMainThreadTaskRunner;

// A main context of the test's own, iterated by hand; no display needed.
class GLibMainThreadTaskRunnerTest : public ::testing::Test {
 protected:
  void TearDown() override { g_main_context_unref(context_); }
  // Iterates without blocking until nothing is ready.
  void drain() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  GMainContext* context_ = g_main_context_new();
};

TEST_F(GLibMainThreadTaskRunnerTest, TasksRunWhenTheContextIterates) {
  auto runner = GLibMainThreadTaskRunner::create(context_);
  EXPECT_TRUE(runner->runsTasksOnCurrentThread());
  std::string trace;
  EXPECT_TRUE(runner->post([&] {
    trace += "a";
    runner->post([&] { trace += "c"; });
  }));
  EXPECT_TRUE(runner->post([&] { trace += "b"; }));
  EXPECT_EQ(trace, "");
  drain();
  EXPECT_EQ(trace, "abc");
  EXPECT_FALSE(runner->post(nullptr));
  runner->shutdown();
}

TEST_F(GLibMainThreadTaskRunnerTest, ShutdownDropsTasksAndLetsGoOfTheRunner) {
  auto runner = GLibMainThreadTaskRunner::create(context_);
  std::weak_ptr<GLibMainThreadTaskRunner> watch = runner;
  auto captured = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_TRUE(runner->post([captured, &ran] { ran = true; }));
  runner->shutdown();
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(runner->post([captured, &ran] { ran = true; }));
  runner.reset();
  EXPECT_TRUE(watch.expired());  // the pending source held no reference past shutdown
  drain();
  EXPECT_FALSE(ran);
}

// The last reference may be the pending source's own: a task that shuts the
// runner down from inside its dispatch must not pull it away under the batch.
TEST_F(GLibMainThreadTaskRunnerTest, ATaskMayShutDownTheRunnerThatRunsIt) {
  auto runner = GLibMainThreadTaskRunner::create(context_);
  std::weak_ptr<GLibMainThreadTaskRunner> watch = runner;
  std::string trace;
  runner->post([&] {
    trace += "a";
    if (auto r = watch.lock()) r->shutdown();
  });
  runner->post([&] { trace += "b"; });
  runner.reset();
  EXPECT_FALSE(watch.expired());  // queued work keeps it
  drain();
  EXPECT_EQ(trace, "a");
  EXPECT_TRUE(watch.expired());
}

TEST_F(GLibMainThreadTaskRunnerTest, ALongQueueLetsOtherSourcesIn) {
  auto runner = GLibMainThreadTaskRunner::create(context_);
  int ran = 0;
  for (int i = 0; i < 1000; ++i) runner->post([&] { ++ran; });
  g_main_context_iteration(context_, FALSE);
  EXPECT_GT(ran, 0);
  EXPECT_LT(ran, 1000);
  drain();
  EXPECT_EQ(ran, 1000);
  runner->shutdown();
}

}  // namespace
