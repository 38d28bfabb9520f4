#pragma once
// For tests that need process-wide state which an earlier test of the same
// process may have spent for good (a one-way shutdown of a library). CTest
// gives each such test a process of its own; a developer who runs the suite
// by hand gets them all in one. The fixture finds the state spent and has the
// test run again, alone, in a new process of the same program.
// Header-only, like Eventually.h: it needs GoogleTest, which the testbed
// library does not link.

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zztestbed {

// Settings of this run that must not reach the new process: sharding could
// leave it no test to run (and an exit code of success), and a report file
// named here is this process's to write.
inline bool FreshProcessKeepsVariable(const char* entry) {
  for (const char* name : {"GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=", "GTEST_SHARD_STATUS_FILE=",
                           "GTEST_OUTPUT=", "GTEST_FILTER=", "GTEST_REPEAT="}) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return false;
  }
  return true;
}

// This test program's path and the running test's full name, for a new
// process that runs that test alone; false (a failure recorded) when either
// cannot be found.
inline bool CurrentTestAndProgram(std::string* self, std::string* name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) {
    ADD_FAILURE() << "no test is running";
    return false;
  }
  self->assign(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self->data(), self->size() - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this test program: " << std::strerror(errno);
    return false;
  }
  self->resize(static_cast<size_t>(n));
  *name = std::string(test->test_suite_name()) + "." + test->name();
  return true;
}

// Runs the current test alone in a new process of this program (its output
// goes to this process's standard output and error) and records a failure
// here when it fails there or cannot be run. Call it from the test's own
// thread and end the test after it.
inline void RunCurrentTestInAFreshProcess() {
  std::string self, name;
  if (!CurrentTestAndProgram(&self, &name)) return;
  std::string filter = "--gtest_filter=" + name;
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (FreshProcessKeepsVariable(*e)) env.push_back(*e);
  env.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data());
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << self << ": " << std::strerror(rc);
    return;
  }
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) {
    ADD_FAILURE() << "lost the fresh process " << pid << ": " << std::strerror(errno);
    return;
  }
  const bool passedThere = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(passedThere)
      << name << " failed in a fresh process ("
      << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status)))
      << "): its output is above";
}

// For a test that forks and runs the program's own code in the child, which
// is sound only in the child of a process with no other thread: true when
// this process has none (or is already the fresh process this makes);
// otherwise the test runs alone in a fresh process and false says to end it.
inline bool ForkIsSoundOrRunFresh() {
  static const char* const kFresh = "ZZ_FRESH_PROCESS_FOR_FORK";
  size_t threads = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const struct dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ++threads;
    }
    ::closedir(tasks);
  }
  if (threads == 1 || std::getenv(kFresh)) return true;
  ::setenv(kFresh, "1", 1);
  RunCurrentTestInAFreshProcess();
  ::unsetenv(kFresh);
  return false;
}

}  // namespace zztestbed
