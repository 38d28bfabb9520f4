/*
 * Starts real programs through OSUtils::CreateNewProcess and checks what comes back: the return
 * code of the call, the status and data parsed from standard output, and the ProcessOutcome with
 * exit code, signal or time-out. A probe program plays the behaviour named by its first argument.
 * Most waited launches go through one helper that presets the outputs, so a value the call did not
 * write shows. Further tests cover detached launches, thread names and the logging of standard
 * error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "client/platform/OSUtils.h"
#include "client/platform/ScopedThreadName.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/Eventually.h"
#include "testbed/TestPaths.h"

namespace {

using zaruz::ruvodi::internal::OSUtils;
using zaruz::ruvodi::internal::ProcessOutcome;
using zaruz::ruvodi::internal::ScopedThreadName;

std::string probe() { return zztestbed::BinaryDir() + "/client/zz_client_process_probe"; }

struct Launch {
  int rc;
  int status;
  std::string data;
  ProcessOutcome outcome;
};

Launch runWaited(const std::vector<std::string>& args, int timeoutMs = 60000) {
  // The probe answers below contain neither -99 nor this text, so finding them afterwards shows
  // that the call did not write.
  Launch r{-1, -99, "untouched", {}};
  r.rc = OSUtils::CreateNewProcess(probe(), args, r.status, r.data, true, timeoutMs, &r.outcome);
  return r;
}

// Output is read as a number, a separator and data: 3, separator, x gives status 3 and data x.
// Nothing or a newline right after the separator leaves data alone, and a second separator is part
// of the data. Without a number the status is 0, the same as for a real 0, so leadingNumber is
// what tells them apart.
TEST(OSUtilsProcessTest, AnswerTable) {
  struct Case {
    std::string printed;
    int status;
    std::string data;
    bool number;
  } cases[] = {
      {"12", 12, "untouched", true},
      {"  7\n", 7, "untouched", true},
      {"3@KeyChainSeparator@x\n", 3, "x\n", true},
      {"0@KeyChainSeparator@data\n", 0, "data\n", true},
      {"5@KeyChainSeparator@", 5, "untouched", true},
      {"6@KeyChainSeparator@\nrest", 6, "untouched", true},
      {"8@KeyChainSeparator@a@KeyChainSeparator@b", 8, "a@KeyChainSeparator@b", true},
      {"@KeyChainSeparator@x", 0, "x", false},
      {"no number", 0, "untouched", false},
      {"", 0, "untouched", false},
  };
  for (const auto& c : cases) {
    Launch r = runWaited({"print", c.printed});
    EXPECT_EQ(r.rc, 0) << c.printed;
    EXPECT_EQ(r.status, c.status) << c.printed;
    EXPECT_EQ(r.data, c.data) << c.printed;
    EXPECT_TRUE(r.outcome.exited);
    EXPECT_EQ(r.outcome.leadingNumber, c.number) << c.printed;
  }
}

TEST(OSUtilsProcessTest, ExitCodeIsReportedBesideTheAnswer) {
  Launch r = runWaited({"exit", "9", "0@KeyChainSeparator@x"});
  // rc covers the launch and the wait, not the program's verdict, so an exit code of 9 still gives
  // 0.
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.outcome.exited);
  EXPECT_EQ(r.outcome.exitCode, 9);
}

TEST(OSUtilsProcessTest, ACrashNeverReadsAsSuccess) {
  // The printed answer looks like success, but death by a signal must win and both outputs stay as
  // preset.
  Launch r = runWaited({"crash", "0@KeyChainSeparator@partial"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.status, -99);
  EXPECT_EQ(r.data, "untouched");
  EXPECT_FALSE(r.outcome.exited);
  EXPECT_EQ(r.outcome.signal, SIGSEGV);
}

TEST(OSUtilsProcessTest, AHungProgramIsKilledAfterTheTimeOut) {
  Launch r = runWaited({"hang", "0"}, 200);
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(r.outcome.timedOut);
  EXPECT_EQ(r.status, -99);
}

TEST(OSUtilsProcessTest, MissingProgramsFail) {
  int status = -99;
  std::string data;
  EXPECT_EQ(OSUtils::CreateNewProcess("", {}, status, data, true), 1);
  EXPECT_EQ(OSUtils::CreateNewProcess("/no/such/program", {}, status, data, true), 1);
  // Even without waiting, a program that cannot be started is reported to the caller.
  EXPECT_EQ(OSUtils::CreateNewProcess("/no/such/program", {}, status, data, false), 1);
  EXPECT_EQ(OSUtils::CreateNewProcess("/etc/hostname", {}, status, data, true), 1);  // not executable
  EXPECT_EQ(status, -99);
}

TEST(OSUtilsProcessTest, ADetachedProgramRunsInItsOwnFolder) {
  zztest::TempRoot root(false);
  std::string out = root / "cwd.txt";
  int status = -99;
  std::string data;
  ASSERT_EQ(OSUtils::CreateNewProcess(probe(), {"cwd", out}, status, data, false), 0);
  // The program is not our child: wait for its answer file instead.
  zztestbed::eventually([&] { return access(out.c_str(), F_OK) == 0; });
  EXPECT_EQ(zztest::TempRoot::read(out), zztestbed::BinaryDir() + "/client");
}

TEST(OSUtilsThreadNameTest, LongNamesRoundTripAndScopedNamesAreRestored) {
  // Names belong to a thread, so a separate one leaves the test runner's name as it was.
  std::thread([] {
    std::string before = OSUtils::GetThreadName();
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", reinterpret_cast<void*>(pthread_self()));
    std::string previous = OSUtils::SetThreadName("");
    EXPECT_EQ(previous, before);
    EXPECT_EQ(OSUtils::GetThreadName(), std::string("com.zaruz.ruvodi-") + handle);
    EXPECT_EQ(std::string(handle).rfind("0x", 0), 0u);
    char kernel[64] = {0};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    // Linux keeps at most 15 characters of a thread name; the prefix alone has 17, so the kernel
    // holds com.zaruz.ruvod and the full name must be kept elsewhere.
    EXPECT_EQ(std::string(kernel), std::string("com.zaruz.ruvodi-").substr(0, 15));
    {
      ScopedThreadName scoped("request-worker");
      EXPECT_EQ(OSUtils::GetThreadName(), std::string("com.zaruz.ruvodi-request-worker-") + handle);
    }
    EXPECT_EQ(OSUtils::GetThreadName(), std::string("com.zaruz.ruvodi-") + handle);
    OSUtils::ApplyThreadName("plain");
    EXPECT_EQ(OSUtils::GetThreadName(), "plain");
  }).join();
}

}  // namespace

namespace {

TEST(OSUtilsProcessLogTest, StandardErrorOfAWaitedProgramIsLogged) {
  zztest::LogRoot root;
  int status = -1;
  std::string data;
  // The answer 4 sets the status, while the last argument is the text expected in the log as the
  // program's error output.
  ASSERT_EQ(OSUtils::CreateNewProcess(probe(), {"print", "4", "helper says no"}, status, data, true), 0);
  EXPECT_EQ(status, 4);
  std::string log = zztest::TempRoot::read(root.logs + "/RuvodiClient_default.log");
  EXPECT_NE(log.find("Component=ruvodi-lib_OSUtils Description=\"CreateNewProcess: Error from process: "
                     "helper says no\""),
            std::string::npos)
      << log;
}

}  // namespace
