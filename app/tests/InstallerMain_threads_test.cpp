// The process entry with the default workflow: the state machine bound to the
// application context runs its states on its own thread, on the machine's own
// clock (each run lasts a few 50 ms steps and the 0.5 s of the termination
// step).

#include <gtest/gtest.h>

#include <string>

#include "app/InstallerMain.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/ContextTestBed.h"

namespace {

using zzapp::InstallerPlatform;
using zzapp::testing::ContextTestBed;

// The layout's library is a text file, signed by nobody.
TEST(InstallerMainTest, TheBoundWorkflowRunsASilentRunToTheLibraryCheck) {
  ContextTestBed bed;
  bed.fakes->euid = 0;
  bed.writeConfig("<prodCode>ZIZU</prodCode>");
  bed.makeOfflineLayout();
  bed.writeSystemVersion("10.15.7");
  InstallerPlatform platform;
  platform.context = bed.services();
  platform.context.workflow = nullptr;  // the default
  std::string exe = bed.bundle + "/Contents/MacOS/Install";
  std::string mode = "--mode=silent";
  char* argv[] = {exe.data(), mode.data(), nullptr};
  EXPECT_EQ(zzapp::runMain(2, argv, platform), 42);
  EXPECT_EQ(*bed.stdoutText, "Starting installer...\nInstallation failed with error code: 42\n");
  const std::string log = bed.rozLog();
  EXPECT_NE(log.find("Performing operations for state: CHECK_FOR_PROXY"), std::string::npos);
  EXPECT_NE(log.find("Performing operations for state: DOWNLOAD_AND_LOAD_REZ"), std::string::npos);
  EXPECT_EQ(log.find("No handler is built"), std::string::npos);
}

TEST(InstallerMainTest, AWindowedRunWithoutAWindowQuitsAtTheWelcomePage) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>PHSP</prodCode>");
  bed.writeSystemVersion("10.15.7");
  InstallerPlatform platform;
  platform.context = bed.services();
  platform.context.workflow = nullptr;
  platform.context.windowedViewMediator = nullptr;  // no window, nobody to answer
  std::string exe = bed.bundle + "/Contents/MacOS/Install";
  char* argv[] = {exe.data(), nullptr};
  EXPECT_EQ(zzapp::runMain(1, argv, platform), zzapp::kErrorUserQuit);
  const std::string log = bed.rozLog();
  EXPECT_NE(log.find("Performing operations for state: SHOW_WELCOME_SCREEN"), std::string::npos)
      << log;
  EXPECT_NE(log.find("No window to show showWelcomeScreen"), std::string::npos);
  EXPECT_EQ(log.find("No handler is built"), std::string::npos);
  EXPECT_EQ(*bed.stdoutText, "");
}

}  // namespace
