// The built Install program in a windowed run on a real display (run under
// Xvfb), in a private root: its window loads the installer's own page, whose
// "documentReady" starts the workflow, and the page keeps the run going (the
// program is ended by the test, as a user would need to answer the page).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "core/tests/support/HelperProcess.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/Eventually.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

namespace {

namespace fs = std::filesystem;

std::string windowedInstallLog(const std::string& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "ROZ.log") return zztestbed::readFile(it->path().string());
  }
  return "";
}

TEST(WindowedInstallGuiTest, ThePageStartsTheWorkflow) {
  zztest::TempRoot root;
  setenv("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str(), 1);
  const std::string program = zztestbed::BinaryDir() + "/Install.app/Contents/MacOS/Install";
  ASSERT_TRUE(fs::is_regular_file(program));
  ASSERT_TRUE(fs::is_regular_file(zztestbed::BinaryDir() +
                                  "/Install.app/Contents/Resources/resources/index.html"));
  zevozo::testing::HelperProcess install;
  ASSERT_TRUE(install.start(program, {}));
  install.closeInput();
  // The workflow of a windowed run starts only when the page is ready.
  const bool started = zztestbed::eventually(
      [&] {
        return windowedInstallLog(root.path()).find("Performing operations for state: ACQUIRE_LOCKS") !=
               std::string::npos;
      },
      std::chrono::seconds(180));
  const std::string log = windowedInstallLog(root.path());
  EXPECT_TRUE(started) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_NE(log.find("Workflow started"), std::string::npos);
  EXPECT_EQ(log.find("No display could be opened"), std::string::npos);
  install.kill(SIGTERM);
  install.wait();
  unsetenv("ZADARIZIZO_CONSOLE_USER");
}

}  // namespace
