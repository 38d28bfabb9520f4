/*
 * Starts real threads through ThreadHelper and checks which of them can be joined, by whom and
 * what the error output then holds. The threads run RunWork on a Work that lives on the test's
 * stack, so a test must see its thread finish before that object goes out of scope. Joinable
 * threads are waited for with a join, the detached one with the done event. The go event holds a
 * thread back where a test needs it still running.
 */
#include "core/ThreadHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/ZevozoEvents.h"

using zevozo::ThreadHelper;

namespace {

struct Work {
  std::atomic<int> calls{0};
  int value = 0;
  Zevozo_Event_t* go = nullptr;    // when set, waited for before the value is written
  Zevozo_Event_t* done = nullptr;  // when set, signalled at the end
};

// The order matters: done is signalled last, so a test that waited for it finds value and calls
// already written.
void RunWork(void* data) {
  auto* work = static_cast<Work*>(data);
  if (work->go) WaitforEvent(work->go, -1);
  work->value = 42;
  ++work->calls;
  if (work->done) SetEvnt(work->done);
}

TEST(ThreadHelperThreadsTest, RunsTheFunctionOnceAndJoinForgetsTheThread) {
  ThreadHelper helper(false);
  Work work;
  pthread_t handle{};
  ASSERT_TRUE(helper.createThread(&RunWork, &work, &handle));
  EXPECT_TRUE(helper.hasThread());
  EXPECT_TRUE(pthread_equal(helper.getThreadHandle(), handle));

  // Success stores 0, so a start value of -7 shows whether joinThread wrote to the output at all.
  int error = -7;
  ASSERT_TRUE(helper.joinThread(&error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(work.calls, 1);
  EXPECT_EQ(work.value, 42);
  EXPECT_FALSE(helper.hasThread());
  EXPECT_EQ(helper.getThreadHandle(), pthread_t{});

  error = -7;
  EXPECT_FALSE(helper.joinThread(&error)) << "a thread is joined once";
  EXPECT_EQ(error, -7) << "no thread: the error output is not written";
}

TEST(ThreadHelperThreadsTest, NothingToStartOrJoin) {
  ThreadHelper helper(false);
  int error = -7;
  EXPECT_FALSE(helper.joinThread(&error));
  EXPECT_FALSE(helper.joinThread(nullptr, true));
  EXPECT_EQ(error, -7);
  Work work;
  EXPECT_FALSE(helper.createThread(nullptr, &work));
  EXPECT_FALSE(helper.hasThread());
}

// The cancel flag never abandons a running thread: it waits for it like a plain
// join, so the thread's writes are complete and visible afterwards.
TEST(ThreadHelperThreadsTest, CancelFlagStillJoins) {
  ThreadHelper helper(false);
  Work work;
  work.go = CreateEvnt();
  ASSERT_TRUE(helper.createThread(&RunWork, &work));
  // joinThread blocks the test's own thread, so another one has to set go. Setting it after the
  // join would hang the test.
  std::thread releaser([&] { SetEvnt(work.go); });
  int error = -7;
  EXPECT_TRUE(helper.joinThread(&error, true));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(work.value, 42);
  EXPECT_FALSE(helper.hasThread());
  // The releaser may still be inside SetEvnt when the join returns, so it has to end before the
  // event is destroyed.
  releaser.join();
  DestroyEvent(work.go);
}

TEST(ThreadHelperThreadsTest, DestroyingTheHelperLeavesTheThreadRunning) {
  Work work;
  work.go = CreateEvnt();
  pthread_t handle{};
  {
    ThreadHelper helper(false);
    // The thread cannot get past go while the helper is destroyed. A destructor that joined would
    // hang here, and one that detached would make the pthread_join below fail.
    ASSERT_TRUE(helper.createThread(&RunWork, &work, &handle));
  }
  SetEvnt(work.go);
  ASSERT_EQ(pthread_join(handle, nullptr), 0);
  EXPECT_EQ(work.calls, 1);
  DestroyEvent(work.go);
}

TEST(ThreadHelperThreadsTest, KnowsOnlyTheLastThread) {
  ThreadHelper helper(false);
  Work first, second;
  pthread_t firstHandle{};
  ASSERT_TRUE(helper.createThread(&RunWork, &first, &firstHandle));
  ASSERT_TRUE(helper.createThread(&RunWork, &second));
  // The first thread is not joined yet, so its id cannot have been reused for the second, even if
  // it has already finished.
  EXPECT_FALSE(pthread_equal(helper.getThreadHandle(), firstHandle));
  EXPECT_TRUE(helper.joinThread());
  EXPECT_EQ(second.calls, 1);
  // The helper has dropped this handle, so the copy taken at creation is the way left to wait for
  // the first thread.
  ASSERT_EQ(pthread_join(firstHandle, nullptr), 0);
  EXPECT_EQ(first.calls, 1);
}

TEST(ThreadHelperThreadsTest, DetachedThreadsCannotBeJoined) {
  ThreadHelper helper(true);
  Work work;
  work.done = CreateEvnt();
  ASSERT_TRUE(helper.createThread(&RunWork, &work));
  int error = 0;
  EXPECT_FALSE(helper.joinThread(&error));
  // Unlike the case with no thread, the error output is written here, with the code pthread_join
  // gives for a thread that is not joinable.
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(WaitforEvent(work.done, -1), 0);
  EXPECT_EQ(work.calls, 1);
  DestroyEvent(work.done);
}

}  // namespace
