/*
 * Checks how ThreadWrapper runs tasks: the thread name a task sees, what becomes of its
 * exceptions, and the request number visible to it. Tasks report through captured variables or a
 * promise, and the test waits on a future before it reads them. NamedTaskThreadBody is the
 * exception: it runs directly on the test's own thread, so the name can be compared afterwards.
 */
#include "client/controller/ThreadWrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "client/platform/OSUtils.h"
#include "testbed/TextPatterns.h"

namespace {

using zaruz::ruvodi::ThreadWrapper;
using zaruz::ruvodi::internal::OSUtils;

// Waiting with a limit before get() makes a task that never finishes fail the test instead of
// blocking it.
constexpr auto kThreadWrapperLimit = std::chrono::seconds(30);

TEST(ThreadWrapperTest, TasksRunOnNamedThreadsAndLeaveNoExceptionBehind) {
  struct Case {
    const char* name;
    const char* pattern;
  };
  // An empty name drops its whole part with the dash: "Worker" gives "...ruvodi-Worker-0x1f", ""
  // gives "...ruvodi-0x1f".
  const Case cases[] = {{"Worker", "com\\.zaruz\\.ruvodi-Worker-0x[0-9a-f]+"},
                        {"", "com\\.zaruz\\.ruvodi-0x[0-9a-f]+"}};
  for (const auto& c : cases) {
    std::string seen;
    auto run = ThreadWrapper::RunAsync(
        [&seen] {
          // The name is stored before the throw, so it can still be checked although the task
          // fails.
          seen = OSUtils::GetThreadName();
          throw std::runtime_error("dropped");
        },
        c.name);
    ASSERT_EQ(run.wait_for(kThreadWrapperLimit), std::future_status::ready);
    EXPECT_NO_THROW(run.get());
    EXPECT_TRUE(zztestbed::MatchesPattern(seen, c.pattern)) << seen;
  }
  auto empty = ThreadWrapper::RunAsync(nullptr, "Empty");
  ASSERT_EQ(empty.wait_for(kThreadWrapperLimit), std::future_status::ready);
  EXPECT_NO_THROW(empty.get());
}

TEST(ThreadWrapperTest, TheBodyGivesTheThreadItsNameBack) {
  OSUtils::ApplyThreadName("test-main");
  // An int is thrown to show that exceptions not derived from std::exception are stopped too.
  ThreadWrapper::NamedTaskThreadBody([] { throw 42; }, "Thrower");
  EXPECT_EQ(OSUtils::GetThreadName(), "test-main");
  ThreadWrapper::NamedTaskThreadBody(nullptr, "Empty");
  EXPECT_EQ(OSUtils::GetThreadName(), "test-main");
}

TEST(ThreadWrapperTest, DetachedTasksAndRequestRunsKnowTheirRequest) {
  // The task's copy of the pointer keeps the promise alive, even if the test gives up waiting and
  // returns first.
  auto detached = std::make_shared<std::promise<uint64_t>>();
  auto detachedRun = detached->get_future();
  ThreadWrapper::RunDetached([detached] { detached->set_value(ThreadWrapper::CurrentRequestRun()); }, "Detached");
  ASSERT_EQ(detachedRun.wait_for(kThreadWrapperLimit), std::future_status::ready);
  EXPECT_EQ(detachedRun.get(), 0u);

  uint64_t inside = 0;
  auto run = ThreadWrapper::RunRequestAsync(17, [&inside] { inside = ThreadWrapper::CurrentRequestRun(); });
  ASSERT_EQ(run.wait_for(kThreadWrapperLimit), std::future_status::ready);
  EXPECT_EQ(inside, 17u);
  // The number 17 belongs to the run's thread only; the calling thread still reads 0, the value
  // for no request.
  EXPECT_EQ(ThreadWrapper::CurrentRequestRun(), 0u);
}

}  // namespace
