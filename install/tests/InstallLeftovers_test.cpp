// The product install's private folders in the temporary folder (the product
// file's and the messaging library's copy) are run leftovers: a stop by a
// signal while they exist takes them away.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/workflow/WorkflowState.h"
#include "core/RunLeftovers.h"
#include "core/tests/support/CodeSignFixture.h"
#include "install/VeviraWrapperHelper.h"
#include "install/ZORManager.h"
#include "testbed/RemovalStop.h"
#include "testbed/TestPaths.h"

namespace zzinstall {
namespace {

namespace fs = std::filesystem;

const char* const kLeftoversVeviraLibrary =
    "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/RQN/VeviraWrapper.dylib";

class InstallLeftoversTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    CodeSignFixture::SetUp();
    const std::string library = t.at(kLeftoversVeviraLibrary);
    fs::create_directories(fs::path(library).parent_path());
    fs::copy_file(zztestbed::BinaryDir() + "/install/tests/libs/fake_vevira_full.so", library,
                  fs::copy_options::overwrite_existing);
    std::string error;
    ASSERT_TRUE(zztestbed::SignCode(library, zztestbed::MakerSigningIdentity(), &error)) << error;
  }

  // The names of the install's private folders in the temporary folder.
  std::vector<std::string> privateFolders() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(t.at("tmp"), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("ZZProductInfo-", 0) == 0 || name.rfind("ZZVevira-", 0) == 0)
        names.push_back(name);
    }
    return names;
  }
};

// A desktop service launch in workflow state `state` that only writes the
// product file.
ZORManagerInputs LaunchInputs(int32_t state) {
  ZORManagerInputs in;
  in.state = [state] { return state; };
  in.setState = [](int32_t) {};
  in.sendWorkflowStatus = [] {};
  in.createProductXml = [](const std::string& path, bool) {
    std::ofstream out(path);
    out << "<product_info/>";
    return static_cast<bool>(out);
  };
  in.sendReinitMessage = [](const std::string&) { return true; };
  in.launch = [](const std::vector<std::string>&) { return true; };
  in.desktopServicePath = "/zud/Zaruz Desktop Service";
  return in;
}

// In the child: the desktop service launched with its product file and the
// messaging library loaded from its private copy, then waits for the signal.
[[noreturn]] void RunTheInstallStepUntilStopped(int ready) {
  zevozo::InstallRunLeftoverSignalHandlers();
  // Never destroyed: the signal ends the process first.
  auto* manager = new ZORManager(LaunchInputs(zzapp::LAUNCH_ZUD));
  auto* vevira = new VeviraWrapperHelper(VeviraMessageHandlers{});
  if (!manager->launchZUD() || !vevira->initialize()) _exit(3);
  if (::write(ready, "r", 1) != 1) _exit(3);
  for (;;) ::pause();
}

TEST_F(InstallLeftoversTest, AStopBySignalDuringTheProductInstallLeavesNoPrivateFolder) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      RunTheInstallStepUntilStopped(ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) {
      EXPECT_EQ(privateFolders().size(), 2u);
      ASSERT_EQ(::kill(child, signal), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the install step failed: " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(privateFolders(), std::vector<std::string>{});
  }
}

// Ended normally, each owner removes its own folder.
TEST_F(InstallLeftoversTest, OwnersRemoveTheirFoldersAtTheirEnd) {
  {
    ZORManager manager(LaunchInputs(zzapp::POST_PRODUCT_INSTALL));
    VeviraWrapperHelper vevira(VeviraMessageHandlers{});
    ASSERT_TRUE(manager.launchZUD());
    ASSERT_TRUE(vevira.initialize());
    EXPECT_EQ(privateFolders().size(), 2u);
  }
  EXPECT_EQ(privateFolders(), std::vector<std::string>{});
}

// Each owner ends while a stop by SIGTERM comes halfway through the removal
// of its folder: the owner forgets the folder only once it is gone, so the
// signal's cleanup takes the rest. The row: the folder's name prefix.
class InstallFolderStopTest : public InstallLeftoversTest,
                              public ::testing::WithParamInterface<std::string> {};

TEST_P(InstallFolderStopTest, AStopHalfwayThroughTheOwnersRemovalLeavesNothing) {
  const bool productInfo = GetParam() == "ZZProductInfo-";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zevozo::InstallRunLeftoverSignalHandlers();
    auto* manager = productInfo ? new ZORManager(LaunchInputs(zzapp::LAUNCH_ZUD)) : nullptr;
    auto* vevira = productInfo ? nullptr : new VeviraWrapperHelper(VeviraMessageHandlers{});
    if (manager ? !manager->launchZUD() : !vevira->initialize()) _exit(3);
    const std::vector<std::string> folders = privateFolders();
    if (folders.size() != 1) _exit(4);
    const fs::path folder = fs::path(t.at("tmp")) / folders[0];
    std::error_code ec;
    fs::create_directories(folder / "more" / "within", ec);
    for (const fs::path& file : {folder / "one", folder / "more" / "two", folder / "more" / "within" / "three"})
      std::ofstream(file) << "part of the folder";
    zztestbed::StopBySigtermOnceRemovalTakesFrom(folder.string());
    delete manager;
    delete vevira;
    _exit(5);  // the removal never took anything
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(privateFolders(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Owners, InstallFolderStopTest,
                         ::testing::Values("ZZProductInfo-", "ZZVevira-"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "ZZProductInfo-" ? std::string("ProductInfo")
                                                                 : std::string("Vevira");
                         });

}  // namespace
}  // namespace zzinstall
