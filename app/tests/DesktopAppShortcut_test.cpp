// The start-up shortcut never starts the desktop application as root.

#include "app/DesktopAppShortcut.h"

#include <gtest/gtest.h>

#include "core/tests/support/LogCapture.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzapp::DesktopAppShortcut;

// The user lookup and the launcher are both passed in as functions, so the rule can be tested
// without a real console session or process.
TEST(DesktopAppShortcutTest, StartsOnlyForAConsoleUserThatIsNotRoot) {
  struct Row {
    bool hasConsoleUser;
    uid_t consoleUid;
    bool launcherResult;
    bool started;
    bool launcherCalled;
  };
  const Row rows[] = {
      {true, 1000, true, true, true},
      {true, 1000, false, false, true},
      {true, 0, true, false, false},   // a root console user counts as none
      {false, 0, true, false, false},  // nobody at the console
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.hasConsoleUser) + " uid " + std::to_string(row.consoleUid));
    zevozo::testing::LogCapture log;
    bool called = false;
    std::string launchedPath;
    // Starts with a dummy entry, so that an empty list afterwards proves the launcher was given no
    // arguments.
    std::vector<std::string> launchedArgs{"x"};
    const bool started = DesktopAppShortcut::launchDesktopApplication(
        "/Applications/App",
        [&](uid_t& uid) {
          // The last row sets uid 0 but returns false, so the result must follow from the missing
          // user.
          uid = row.consoleUid;
          return row.hasConsoleUser;
        },
        [&](const std::string& path, const std::vector<std::string>& args) {
          called = true;
          launchedPath = path;
          launchedArgs = args;
          return row.launcherResult;
        });
    // The launcher's own result is passed on, so a launcher that was called but failed also counts
    // as not started.
    EXPECT_EQ(started, row.started);
    EXPECT_EQ(called, row.launcherCalled);
    if (called) {
      EXPECT_EQ(launchedPath, "/Applications/App");
      EXPECT_TRUE(launchedArgs.empty());
    } else {
      EXPECT_TRUE(log.contains("No console user to launch the desktop application for"));
    }
  }
}

TEST(DesktopAppShortcutTest, SystemRuleWithTheConsoleUserSetting) {
  zztest::TempRoot root;
  // With root (or nobody) at the console, nothing starts, whoever runs this.
  for (const char* user : {"root", "0", "-"}) {
    setenv("ZADARIZIZO_CONSOLE_USER", user, 1);
    // Uses the built-in lookup and launcher. The path does not exist, so a broken rule would still
    // start no program.
    EXPECT_FALSE(DesktopAppShortcut::launchDesktopApplication(root / "missing"));
  }
  unsetenv("ZADARIZIZO_CONSOLE_USER");
}

TEST(DesktopAppShortcutTest, ExecutablePathUnderTheUtilitiesFolder) {
  zztest::TempRoot root;
  // The expected path begins with the temporary root, so the lookup stays inside the test's own
  // folder tree.
  EXPECT_EQ(DesktopAppShortcut::desktopAppExecutablePath(),
            root / "Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/MacOS/"
                   "Zadarizizo");
}

}  // namespace
