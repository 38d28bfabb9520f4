/*
 * Runs real system programs through RunTool and checks what comes back: the returned code tells
 * whether the tool could be run at all, while the ToolResult holds its output, exit status or
 * ending signal. The last test covers how an environment variable overrides a tool's default path.
 */
#include "platform/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using zzplatform::RunTool;
using zzplatform::ToolResult;

TEST(ToolRunnerTest, CapturesOutputStatusAndInput) {
  ToolResult r;
  ASSERT_EQ(RunTool({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, &r), zzplatform::kToolRunOk);
  EXPECT_EQ(r.output, "out\n");
  EXPECT_EQ(r.errors, "err\n");
  EXPECT_EQ(r.exitStatus, 3);

  // Arguments reach the tool as they are: no shell splits or expands them.
  ASSERT_EQ(RunTool({"/bin/echo", "a b", "$HOME", ";", "*"}, &r), zzplatform::kToolRunOk);
  EXPECT_EQ(r.output, "a b $HOME ; *\n");

  std::string input = "hello";
  ASSERT_EQ(RunTool({"/bin/cat"}, &r, -1, nullptr, &input), zzplatform::kToolRunOk);
  EXPECT_EQ(r.output, "hello");

  // The given list replaces the environment rather than adding to it, so env prints this one entry
  // alone.
  std::vector<std::string> env = {"ZZ_X=1"};
  ASSERT_EQ(RunTool({"/usr/bin/env"}, &r, -1, &env), zzplatform::kToolRunOk);
  EXPECT_EQ(r.output, "ZZ_X=1\n");
}

TEST(ToolRunnerTest, ErrorsAndTimeOut) {
  ToolResult r;
  EXPECT_EQ(RunTool({}, &r), zzplatform::kToolRunBadArguments);
  EXPECT_EQ(RunTool({"/no/such/tool"}, &r), zzplatform::kToolRunSpawnFailed);
  // A time-out still counts as a run: the call returns kToolRunOk, and the result tells of the
  // kill (signal 9, SIGKILL).
  ASSERT_EQ(RunTool({"/bin/sleep", "10"}, &r, 100), zzplatform::kToolRunOk);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, 9);
}

TEST(ToolRunnerTest, ToolPathSetting) {
  unsetenv("ZADARIZIZO_TOOL_HDIUTIL");
  EXPECT_EQ(zzplatform::ToolPath("hdiutil", "/usr/bin/hdiutil"), "/usr/bin/hdiutil");
  setenv("ZADARIZIZO_TOOL_HDIUTIL", "/opt/x/hdiutil", 1);
  EXPECT_EQ(zzplatform::ToolPath("hdiutil", "/usr/bin/hdiutil"), "/opt/x/hdiutil");
  unsetenv("ZADARIZIZO_TOOL_HDIUTIL");
}

}  // namespace
