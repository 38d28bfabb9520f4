// Which test hook library files may be loaded.

#include "ui/TestHookLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/CommandLineParser.h"
#include "testbed/TempFolder.h"

namespace {

// Either condition is enough: the workflow flag without an argument, or the argument without the
// flag.
TEST(TestHookLibraryTest, ATestRunIsTheTestWorkflowOrAskedForOnTheCommandLine) {
  struct Row {
    bool testWorkflow;
    std::vector<const char*> argv;
    bool requested;
  };
  // The last row guards against prefix matching: "--testing=1" must not count as "--test".
  const Row rows[] = {
      {true, {"Install"}, true},
      {false, {"Install"}, false},
      {false, {"Install", "--test=pages"}, true},
      {false, {"Install", "--locale=en_US", "--testing=1"}, false},
  };
  for (const Row& row : rows) {
    zevozo::CommandLineParser commandLine;
    commandLine.parseCommandLine(static_cast<int>(row.argv.size()), row.argv.data());
    EXPECT_EQ(zzui::IsTestHookRequested(row.testWorkflow, commandLine), row.requested)
        << row.argv.back();
  }
}

// The plain file is accepted first, so each refusal after it comes from the one condition that was
// changed.
TEST(TestHookLibraryTest, OnlyAClosedFileOfRootOrTheUserInATestRun) {
  zztestbed::TempFolder temp;
  // New files belong to the effective user, so this is the owner the check has to accept.
  const uid_t me = ::geteuid();
  ASSERT_TRUE(temp.write("hook.so", "x", 0644));
  const std::string hook = temp.at("hook.so");
  EXPECT_TRUE(zzui::IsTestHookLibraryTrusted(hook, true, me));
  EXPECT_FALSE(zzui::IsTestHookLibraryTrusted(hook, false, me)) << "not a test run";

  struct Row {
    const char* name;
    mode_t mode;
  };
  // 0664 lets the group write and 0646 lets others write. The chmod after the write sets these
  // exact bits, because a umask such as 022 would cut 0664 down to 0644.
  for (const Row& row : {Row{"group.so", 0664}, Row{"others.so", 0646}}) {
    ASSERT_TRUE(temp.write(row.name, "x", row.mode));
    ::chmod(temp.at(row.name).c_str(), row.mode);
    EXPECT_FALSE(zzui::IsTestHookLibraryTrusted(temp.at(row.name), true, me)) << row.name;
  }
  // The link points at the very file accepted above, so it is refused for being a link.
  ASSERT_EQ(::symlink(hook.c_str(), temp.at("link.so").c_str()), 0);
  EXPECT_FALSE(zzui::IsTestHookLibraryTrusted(temp.at("link.so"), true, me));
  EXPECT_FALSE(zzui::IsTestHookLibraryTrusted(temp.at("missing.so"), true, me));
  EXPECT_FALSE(zzui::IsTestHookLibraryTrusted("hook.so", true, me)) << "relative";
  // Changing a file's owner needs root, so this part is skipped for other users.
  if (me == 0) {
    // Another user's file, and a file in a folder others may write.
    ASSERT_EQ(::chown(hook.c_str(), 54321, 54321), 0);
    EXPECT_FALSE(zzui::IsTestHookLibraryTrusted(hook, true, 1000));
    // Ownership goes back to root so that the last check can fail on the folder's mode alone.
    ASSERT_EQ(::chown(hook.c_str(), 0, 0), 0);
  }
  ::chmod(temp.path().c_str(), 0777);
  EXPECT_FALSE(zzui::IsTestHookLibraryTrusted(hook, true, me));
  ::chmod(temp.path().c_str(), 0700);
}

}  // namespace
