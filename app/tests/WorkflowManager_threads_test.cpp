// The workflow thread: start once, run to the end, stop and join with the
// handler threads, concurrent writers of the records; and the lock step against
// another installer process holding the bootstrapper lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowStateTable.h"
#include "app/tests/support/InstallerLocksTestRoot.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/tests/support/HelperProcess.h"
#include "testbed/Eventually.h"

namespace zzapp {
namespace {

using testing::WorkflowManagerFixture;
using namespace std::chrono_literals;

// Fixture for tests that run the real loop on its own thread. Counters and flags shared with
// handlers are atomics because the test body reads them from another thread.
class WorkflowThreadTest : public WorkflowManagerFixture {
 protected:
  // The hook ignores the duration it is given and sleeps 1 ms, so a long requested pause costs the
  // tests almost nothing.
  void SetUp() override {
    // The loop turns quickly but really pauses, so other threads get their turn.
    env.onSleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
  }
};

TEST_F(WorkflowThreadTest, WaitingWithoutAStartedThreadReturnsAtOnce) {
  manager().waitForWorkflowThread();
  EXPECT_EQ(manager().errorCode(), 0);
}

TEST_F(WorkflowThreadTest, StartingTwiceStartsOneThread) {
  context.testWorkflow = true;
  std::atomic<int> steps{0};
  // Moving the state on makes this handler run once per started loop, so the step count shows how
  // many loops ran it.
  manager().setStateHandler(SHOW_WELCOME_SCREEN, [&](WorkflowManager& m) {
    ++steps;
    m.setState(SHOWING_WELCOME_SCREEN);
  });
  ASSERT_TRUE(manager().startWorkflow());
  // The second call also reports success, so its return value can't tell the two cases apart; the
  // step count and the logged warning do.
  EXPECT_TRUE(manager().startWorkflow());
  EXPECT_TRUE(zztestbed::eventually([&] { return manager().state() == SHOWING_WELCOME_SCREEN; }));
  EXPECT_EQ(steps.load(), 1);
  int warnings = 0;
  for (const auto& line : log.lines()) {
    // rfind with position 0 is a prefix test. The thread id between the two fragments varies from
    // run to run and is left unmatched. Each matching line adds 1.
    warnings += line.message.rfind("StartWorkflow: thread (", 0) == 0 &&
                line.message.find(") is already running") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1);

  // The first step came after the first pause.
  ASSERT_FALSE(env.sleeps().empty());
  // The environment records the duration that was asked for, not the 1 ms really slept, so the
  // production interval can be checked here.
  EXPECT_EQ(env.sleeps().front(), WorkflowManager::kStepInterval);

  manager().stopWorkflow();
  EXPECT_FALSE(context.isStopRequested()) << "the context's flag is the context's";
  // Stopping does not make the manager startable again: the call still returns true, and the wait
  // below has to return with nobody left to request another stop.
  EXPECT_TRUE(manager().startWorkflow()) << "the first call won for good";
  manager().waitForWorkflowThread();
}

TEST_F(WorkflowThreadTest, ASilentRunThatReachesAStateWithoutHandlerEndsWithItsError) {
  context.silent = true;
  context.root = true;
  context.testWorkflow = true;
  ASSERT_TRUE(manager().startWorkflow());
  // Joining first matters: the output, the mediator calls and the error code come from the
  // workflow thread and are complete only once it has ended.
  manager().waitForWorkflowThread();
  EXPECT_EQ(manager().errorCode(), 1);
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 1\n");
  // A run that ends by itself raises the context's stop flag, whereas stopWorkflow() in the test
  // above leaves it alone.
  EXPECT_TRUE(context.isStopRequested());
  EXPECT_EQ(context.mediator.calls().back().operation, "quit");
  EXPECT_EQ(logCount("Waiting for workflowThread to terminate."), 1);
}

TEST_F(WorkflowThreadTest, ShutdownAsksTheHandlerThreadsToStopBeforeJoiningThem) {
  context.testWorkflow = true;
  // An empty handler leaves the state unchanged, so the loop keeps turning here until it is
  // stopped.
  manager().setStateHandler(SHOW_WELCOME_SCREEN, [](WorkflowManager&) {});
  std::atomic<bool> downloadCancelled{false};
  std::atomic<bool> installEnded{false};
  manager().setDownloadCancelHook([&] { downloadCancelled = true; });
  std::atomic<bool> joinedAfterThreads{false};
  // Samples both flags at the moment the hook fires. Checking them only after stopWorkflow() would
  // not show that the threads had finished before the hook ran.
  manager().setThreadsJoinedHook([&] { joinedAfterThreads = downloadCancelled && installEnded; });

  // Each body waits for its own stop signal: the download thread for the cancel hook, the install
  // thread for the cancel command in the status record. Joining before signalling would block
  // until eventually() gave up.
  ASSERT_TRUE(manager().startDownloadThread([&] {
    zztestbed::eventually([&] { return downloadCancelled.load(); });
  }));
  ASSERT_TRUE(manager().startInstallThread([&] {
    zztestbed::eventually([&] { return manager().installCommand() == kInstallCommandCancel; });
    installEnded = true;
  }));
  EXPECT_TRUE(manager().hasDownloadThread());
  EXPECT_TRUE(manager().hasInstallThread());
  ASSERT_TRUE(manager().startWorkflow());

  manager().stopWorkflow();
  EXPECT_TRUE(downloadCancelled);
  EXPECT_TRUE(installEnded);
  EXPECT_TRUE(joinedAfterThreads);
  EXPECT_FALSE(manager().hasDownloadThread());
  EXPECT_FALSE(manager().hasInstallThread());
}

TEST_F(WorkflowThreadTest, AThreadSlotJoinsItsFinishedThreadBeforeTheNextOne) {
  std::atomic<int> runs{0};
  // Each later start must join the thread before it, since assigning over a joinable std::thread
  // terminates the process.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(manager().startDownloadThread([&] { ++runs; }));
  destroyManager();  // joins the last one
  EXPECT_EQ(runs.load(), 3);
}

TEST_F(WorkflowThreadTest, ConcurrentWritersWhileTheLoopRuns) {
  context.testWorkflow = true;
  std::atomic<int> handlerRuns{0};
  // The state is never moved on, so the handler can run on every turn and keeps writing the record
  // while the writer threads do the same.
  manager().setStateHandler(SHOW_WELCOME_SCREEN, [&](WorkflowManager& m) {
    ++handlerRuns;
    m.setCurrentScreen(WELCOME_SCREEN);
    m.sendWorkflowStatus();
  });
  ASSERT_TRUE(manager().startWorkflow());

  WorkflowStatusRecord peer;
  // Uses the state that has a handler above, so a received record doesn't name a state the loop
  // can't handle.
  peer.state = SHOW_WELCOME_SCREEN;
  peer.setErrorDetails("from the child");
  // Builds the packet text with a second exchange, so receiveWorkflowStatus() is fed what a real
  // sender produces rather than a handwritten string.
  const std::string peerText = [&] {
    WorkflowStatusExchange other;
    other.updateStatus([&](WorkflowStatusRecord& r) { r = peer; });
    std::string text;
    struct Capture : PacketSender {
      std::string* out;
      int sendPacket(int, const std::string& t) override {
        *out = t;
        return 0;
      }
    } capture;
    // Must be set before the send, because sendPacket() writes through this pointer and it has no
    // initial value.
    capture.out = &text;
    other.setPacketSender(&capture);
    other.sendWorkflowStatus();
    return text;
  }();

  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (int i = 0; i < 300; ++i) manager().setCurrentUIAction(i % 2 ? kUIActionNone : 2);
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      manager().setErrorDetails("details " + std::to_string(i));
      // Lengths run from 0 to 299, so the string keeps growing and reallocating while other
      // threads read the record.
      manager().setErrorParam(std::string(static_cast<size_t>(i), 'p'));
    }
  });
  writers.emplace_back([&] {
    // The remainder keeps the value within 0 to 100; i = 299 gives 97.
    for (int i = 0; i < 300; ++i) manager().setProgress(i % 101);
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      manager().setCollectingLogs(false);
      manager().setCurrentScreen(i % 16);
      manager().setInstallCommand(i % 7);
    }
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(manager().receiveWorkflowStatus(peerText));
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      manager().updateProgress([i](WorkflowProgressRecord& p) { p.progressPercent = i; });
      manager().sendProgress();
      (void)manager().status();
      (void)manager().lockConflictKind();
    }
  });
  for (auto& t : writers) t.join();
  // The writers may finish before the loop has taken its first turn, so wait for one handler run
  // before stopping.
  EXPECT_TRUE(zztestbed::eventually([&] { return handlerRuns.load() > 0; }));
  manager().stopWorkflow();

  WorkflowStatusRecord r = manager().status();
  // Which writer came last is unpredictable, so only what holds for every order is checked: the
  // fixed buffer stays terminated, and the parameter is no longer than the longest one written.
  EXPECT_EQ(r.errorDetails[sizeof(r.errorDetails) - 1], '\0');
  EXPECT_LE(r.errorParam.size(), 299u);
}

// --- The lock step against another installer process -------------------------------

class WorkflowLockStepTest : public testing::InstallerLocksTestRoot {
 protected:
  void SetUp() override {
    InstallerLocksTestRoot::SetUp();
    fakeEnv.keyIds = keys;
    // Only records the pause without sleeping, so the retry rounds finish at once and their timing
    // can be compared exactly.
    fakeEnv.onSleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
  void TearDown() override {
    // The manager goes before the base fixture is torn down; as a member it would otherwise
    // outlive that step.
    manager.reset();
    InstallerLocksTestRoot::TearDown();
  }
  // Built on first use, so a test can change the context beforehand; after a reset the next call
  // builds a fresh manager.
  WorkflowManager& workflow() {
    if (!manager) manager = std::make_unique<WorkflowManager>(context, fakeEnv.build());
    return *manager;
  }
  // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE. The
  // caller owns the holder, which keeps the other process within the test's scope.
  void holdBootstrapperLock(zevozo::testing::HelperProcess& holder) {
    ASSERT_TRUE(holder.start(zevozo::testing::HelperProcess::binaryPath("core/zz_core_lock_holder"),
                             {"mutex", std::to_string(keys.bootstrapper)}));
    // Waiting for this line ensures that the lock is really held before the workflow tries to take
    // it.
    ASSERT_EQ(holder.readLine(), "locked");
  }

  testing::FakeWorkflowContext context;
  testing::FakeWorkflowEnvironment fakeEnv;
  std::unique_ptr<WorkflowManager> manager;
};

TEST_F(WorkflowLockStepTest, FreeLocksAreTakenAndTheOtherInstallersListenedFor) {
  workflow().setState(ACQUIRE_LOCKS);
  // Runs a single step on the test's own thread, so the state set just before decides what is
  // executed and no waiting is needed.
  workflow().runStep();
  EXPECT_EQ(workflow().state(), CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(workflow().currentScreen(), SPINNER_BEFORE_WELCOME_SCREEN);
  EXPECT_EQ(workflow().lockConflictKind(), kLockConflictAllTaken);
  EXPECT_TRUE(bootstrapperHeld());
  EXPECT_TRUE(zovInUse());
  EXPECT_EQ(context.otherInstaller.calls.list(), std::vector<std::string>{"start(0)"});

  // Termination lets them go.
  workflow().setState(TERMINATE_ZOV);
  workflow().runStep();
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_FALSE(zovInUse());
}

TEST_F(WorkflowLockStepTest, SilentRunTakesNoZovLockAndStartsNoListener) {
  context.silent = true;
  workflow().setState(ACQUIRE_LOCKS);
  workflow().runStep();
  EXPECT_EQ(workflow().state(), CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  EXPECT_TRUE(bootstrapperHeld());
  EXPECT_FALSE(zovInUse());
  EXPECT_TRUE(context.otherInstaller.calls.list().empty());
}

TEST_F(WorkflowLockStepTest, ABusyLockWaitsForTheUserThenRetriesLonger) {
  zevozo::testing::HelperProcess first;
  ASSERT_NO_FATAL_FAILURE(holdBootstrapperLock(first));
  workflow().setState(ACQUIRE_LOCKS);
  workflow().runStep();
  EXPECT_EQ(workflow().state(), ACQUIRE_LOCKS);
  EXPECT_EQ(workflow().lockConflictKind(), kLockConflictBootstrapperHeld);
  EXPECT_EQ(workflow().currentUIAction(), kUIActionWaitForUser);
  EXPECT_EQ(context.otherInstaller.calls.list(), std::vector<std::string>{"start(1)"});
  // The first round is short: three pauses of 300 ms, 900 ms in all, before the user is asked.
  EXPECT_EQ(pauses, repeated(3, 300));
  EXPECT_EQ(workflow().errorCode(), 0);

  // The user's retry: the resume screen, and eight tries a second apart.
  pauses.clear();
  workflow().setCurrentUIAction(kUIActionRetry);
  workflow().runStep();
  // Eight tries need seven pauses, as none follows the last: 7 seconds in all if really slept.
  EXPECT_EQ(pauses, repeated(7, 1000));
  EXPECT_FALSE(workflow().installerLocks().quickRetry());
  EXPECT_EQ(context.mediator.viewCommands().front().first, "showResumeScreen");

  // Once the first installer has gone, the next retry takes the locks.
  EXPECT_EQ(first.ask("unlock"), "unlocked");
  workflow().setCurrentUIAction(kUIActionRetry);
  workflow().runStep();
  EXPECT_EQ(workflow().state(), CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  EXPECT_TRUE(bootstrapperHeld());
}

TEST_F(WorkflowLockStepTest, ABusyLockEndsSilentAndStubRunsWithCode81) {
  zevozo::testing::HelperProcess first;
  ASSERT_NO_FATAL_FAILURE(holdBootstrapperLock(first));
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "stub");
    context.silent = silent;
    context.stub = !silent;
    workflow().setState(ACQUIRE_LOCKS);
    workflow().runStep();
    WorkflowStatusRecord r = workflow().status();
    EXPECT_EQ(r.state, TERMINATE_ZOV);
    EXPECT_EQ(r.errorCode, 81);
    EXPECT_STREQ(r.errorDetails, "BootsrapperLockAcquireFailed");
    EXPECT_TRUE(context.otherInstaller.calls.list().empty());
    // Drops the manager so that the stub pass starts with a fresh one built from the changed
    // context.
    manager.reset();
  }
  // Both passes share one fake environment, and the line appears once, so only one of them printed
  // it.
  EXPECT_EQ(fakeEnv.stdoutText(), "Installation failed with error code: 81\n");
}

TEST_F(WorkflowLockStepTest, AnotherInstallerTechnologyAtWorkRaisesItsError) {
  zevozo::testing::HelperProcess other;
  ASSERT_TRUE(other.start(zevozo::testing::HelperProcess::binaryPath("core/zz_core_lock_holder"),
                          {"mutex", std::to_string(keys.vuvaInstaller)}));
  ASSERT_EQ(other.readLine(), "locked");
  workflow().setState(ACQUIRE_LOCKS);
  workflow().runStep();
  WorkflowStatusRecord r = workflow().status();
  EXPECT_EQ(r.state, ACQUIRE_LOCKS);
  EXPECT_STREQ(r.errorDetails, "DepWorkflowVUVA");
  EXPECT_STREQ(r.errorCodeText, "P81");
  EXPECT_EQ(r.retryable, 0);
  // The bootstrapper lock was free here, yet the failed step must not leave it held.
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_TRUE(context.otherInstaller.calls.list().empty());
}

}  // namespace
}  // namespace zzapp
