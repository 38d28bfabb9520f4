/*
 * Checks the library's log from outside and from inside. The first test runs a separate writer
 * program several times in one private root and reads the files it leaves; its steps build on each
 * other, as each start finds the logs and control files of the steps before. A clock value passed
 * through the environment fixes the time stamps, so file names and lines can be compared exactly.
 * The second test logs from two threads of the test process itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/ToolRunner.h"
#include "testbed/TestPaths.h"
#include "testbed/TextPatterns.h"

namespace {

using zaruz::ruvodi::internal::OSUtils;

// Runs the writer program in the test's root at the given clock time.
void runWriter(const std::string& app, const std::string& version, int64_t clockMs) {
  // The child gets a copy of the whole environment plus the clock value, so the test process's own
  // environment stays unchanged.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ZZ_TEST_CLOCK_MS=" + std::to_string(clockMs));
  zzplatform::ToolResult result;
  ASSERT_EQ(zzplatform::RunTool({zztestbed::BinaryDir() + "/client/zz_client_log_writer", app, version},
                                &result, 60000, &env),
            0);
  // RunTool's result says whether the program could be run; the program's own exit status is
  // checked separately.
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
}

// The thread id differs from run to run, so it is masked before the line is matched against a
// fixed pattern.
std::string withoutThread(const std::string& line) {
  return zztestbed::ReplacePattern(line, "ThreadID=[0-9]+", "ThreadID=T");
}

TEST(LogFileEndToEndTest, AProgramLogsIntoItsPrivateFileAndRotatesAtTheNextStart) {
  zztest::LogRoot root;
  const std::string live = root.logs + "/RuvodiClient_App1.0.log";
  runWriter("App", "1.0", zztest::LogRoot::kStartMillis);
  // Mode 0600 lets only the file's owner read and write it.
  EXPECT_EQ(zztest::ModeOf(live), 0600u);
  auto lines = zztest::LinesOf(live);
  // Four lines at the default level: neither the debug nor the trace line is among them. The
  // session id ends in the clock value, 1797156348123 ms, which is 10:05:48.123 UTC and so
  // 11:05:48:123 at +0100.
  ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines[0]);
  EXPECT_TRUE(zztestbed::MatchesPattern(
      withoutThread(lines[0]),
      "SessionID=[0-9a-f-]{36}\\.1797156348123 Timestamp=2026-12-13T11:05:48:123\\+0100 "
      "ThreadID=T Component=ruvodi-lib_RuvodiAppLib "
      "Description=\"-------- Initializing session logs --------\""))
      << lines[0];
  EXPECT_NE(lines[1].find("Component=ruvodi-lib_DOVConnector Description=\"Found access/device token. "
                          "Log skipped.\""),
            std::string::npos);
  EXPECT_NE(lines[2].find("Component=ruvodi-lib_StorageManager Description=\"Log skipped.\""),
            std::string::npos);
  EXPECT_NE(lines[3].find("ErrorID=503 Description=\"error line\""), std::string::npos);
  // The checks above look at single lines; here the raw content is searched as a whole for
  // fragments that must not reach the log.
  std::string all;
  OSUtils::ReadFile(live, all);
  EXPECT_EQ(all.find("eyJzdWIi"), std::string::npos);
  EXPECT_EQ(all.find("hunter2"), std::string::npos);

  // The next start: the log-control file of the application sets DEBUG, and
  // the previous log is copied away with the start's stamp.
  root.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"level":"debug"})");
  // Started 60000 ms later, so the copy's name carries 11-06-48-123 and the new session id ends in
  // 1797156408123.
  runWriter("App", "1.0", zztest::LogRoot::kStartMillis + 60000);
  std::string copy = root.logs + "/RuvodiClient_App1.0 2026-12-13 11-06-48-123.log";
  EXPECT_EQ(zztest::ModeOf(copy), 0600u);
  // The copy keeps the four lines of the first start; the live file begins again and holds the
  // second start alone.
  EXPECT_EQ(zztest::LinesOf(copy).size(), 4u);
  lines = zztest::LinesOf(live);
  // One line more than before: the debug line, at index 3 where the error line stood.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[3].find("Description=\"debug line\""), std::string::npos);
  EXPECT_NE(lines[0].find(".1797156408123 "), std::string::npos);  // a new session

  // A marker file in the logs folder makes another application's log verbose.
  root.put("vuz.trace", "");
  runWriter("Other", "2", zztest::LogRoot::kStartMillis);
  lines = zztest::LinesOf(root.logs + "/RuvodiClient_Other2.log");
  // Six lines, as the debug and the trace line both join the first four. The control file put down
  // earlier is named for App, so it isn't what raises the level here.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[4].find("Description=\"trace line\""), std::string::npos);
}

// Each message repeats its thread's tag, so a line whose Component names the other thread would
// show that the tags had mixed. Nothing is configured here, so the lines go to the default log.
TEST(LogFileTagsTest, ThreadsLoggingTogetherKeepTheirOwnTags) {
  zztest::LogRoot root;
  auto run = [](const char* tag) {
    for (int i = 0; i < 200; ++i)
      zaruz::ruvodi::internal::RuvodiLog(tag, zaruz::ruvodi::internal::kLogInfo, "", "from %s %d",
                                         tag, i);
  };
  std::thread a(run, "TagA"), b(run, "TagB");
  // Both threads must have ended before the file is read, or the count of 2 times 200 lines could
  // fall short.
  a.join();
  b.join();
  auto lines = zztest::LinesOf(root.logs + "/RuvodiClient_default.log");
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    bool fromA = line.find("\"from TagA ") != std::string::npos;
    EXPECT_NE(line.find(fromA ? "Component=ruvodi-lib_TagA " : "Component=ruvodi-lib_TagB "),
              std::string::npos)
        << line;
  }
}

}  // namespace
