// The desktop-service and desktop-application launcher with recording inputs:
// argument lists, the second install-helper pipe, the product file, the
// hidden-then-visible launch and the desktop service's watchdog.

#include "install/ZORManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/workflow/WorkflowState.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestFiles.h"

namespace zzinstall {
namespace {

using Argv = std::vector<std::string>;

// What the launcher did, shared with its inputs' functions.
struct LauncherRecord {
  // Guards the three vectors below, which the launcher's callbacks fill; the atomics can be read
  // and set without it.
  std::mutex mutex;
  std::vector<Argv> launches;
  std::vector<std::string> reinits;
  std::vector<std::string> productFiles;
  std::atomic<int32_t> state{zzapp::LAUNCH_ZUD};
  std::atomic<int> statusSent{0};
  std::atomic<bool> appLaunched{false};
  // With true, the application launch is a single silent one. Tests that expect the hidden and
  // visible pair set it to false.
  bool inApp = true;
  bool update = false;
  bool desktopAppProduct = false;
  bool reinitAccepted = true;
  bool launchWorks = true;
  std::map<std::string, std::string> links;

  // Returns a copy taken under the lock, so that a test can poll it while another thread is still
  // launching.
  std::vector<Argv> launched() {
    std::lock_guard<std::mutex> lock(mutex);
    return launches;
  }
};

// Each capturing function holds its own shared_ptr, so the record lives as long as any copy of the
// inputs. The flags are read at call time, so a test can change them after the manager is built.
ZORManagerInputs recordingInputs(std::shared_ptr<LauncherRecord> r) {
  ZORManagerInputs in;
  in.state = [r] { return r->state.load(); };
  in.setState = [r](int32_t s) { r->state = s; };
  in.sendWorkflowStatus = [r] { ++r->statusSent; };
  in.setDesktopAppLaunched = [r] { r->appLaunched = true; };
  in.isInAppInstaller = [r] { return r->inApp; };
  in.isUpdate = [r] { return r->update; };
  in.isDesktopAppProduct = [r] { return r->desktopAppProduct; };
  in.workflowId = [] { return std::string(); };
  in.installerWorkflowId = [] { return std::string(); };
  // The two workflow ids above are empty, so the launcher falls back to these: kind 0 gives
  // {WID-0}, any other kind {WID-1}.
  in.persistedWorkflowId = [](int kind) { return kind == 0 ? "{WID-0}" : "{WID-1}"; };
  in.deepLinkParams = [r] { return r->links; };
  // Writes a real file. An ofstream makes no folders, so this answers false unless the launcher
  // has created the parent folder first.
  in.createProductXml = [r](const std::string& path, bool addProdCode) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->productFiles.push_back(path + (addProdCode ? " +code" : ""));
    std::ofstream out(path);
    out << "<product_info/>";
    return static_cast<bool>(out);
  };
  // The name is recorded before the answer is given, so a refused pipe appears in reinits too.
  in.sendReinitMessage = [r](const std::string& name) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->reinits.push_back(name);
    return r->reinitAccepted;
  };
  in.windowDimensionsArgument = [] { return std::string("--dims=10:20:800:600:0"); };
  // Failed launches are recorded as well, which lets a test tell a failed attempt from none at
  // all.
  in.launch = [r](const Argv& argv) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->launches.push_back(argv);
    return r->launchWorks;
  };
  in.desktopServicePath = "/zud/Zaruz Desktop Service";
  in.desktopAppPath = "/ruv/Zadarizizo";
  return in;
}

// Compares whole arguments, so both the option and its value have to match exactly.
bool zorHasArgument(const Argv& argv, const std::string& argument) {
  return std::find(argv.begin(), argv.end(), argument) != argv.end();
}

class ZORManagerTest : public ::testing::Test {
 protected:
  ZORManagerInputs inputs() { return recordingInputs(record); }

  zztestbed::TempFolder root;
  // Initialised from root's path, so it has to stay declared after root.
  zztestbed::ScopedEnv env{"ZADARIZIZO_ROOT", root.path().c_str()};
  std::shared_ptr<LauncherRecord> record = std::make_shared<LauncherRecord>();
};

TEST_F(ZORManagerTest, TheDesktopServiceGetsTheInAppArgumentsInOrder) {
  // Covers one case each: "apps%20panel" is decoded to "apps panel", "mode" repeats an option the
  // launcher sets itself and is appended as a second --mode, and "%zz" is no valid escape and
  // passes unchanged.
  record->links = {{"openPage", "apps%20panel"}, {"mode", "x"}, {"bad-key", "y"}, {"raw", "%zz"}};
  ZORManager manager(inputs());
  ASSERT_TRUE(manager.launchZUD());
  const auto launches = record->launched();
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(record->reinits.size(), 1u);
  const std::string path = manager.productInfoPath();
  EXPECT_EQ(launches[0],
            (Argv{"/zud/Zaruz Desktop Service", "--mode=BFDI", "--subMode=singleApp",
                  "--zovWorkflowID={WID-0}", "--zovInstallerWorkflowID={WID-1}",
                  "--skipZORUpdate=true", "--helperBridgeName=" + record->reinits[0],
                  "--appletID=AppsPanel_BL", "--appletVersion=1.0", "--inputXmlPath=" + path,
                  // Keys in map order; "bad-key" is no plain name and stays out.
                  "--mode=x", "--openPage=apps panel", "--raw=%zz"}));
  EXPECT_EQ(record->reinits[0].size(), 36u);
  // The product file lies in a private folder of this run.
  EXPECT_EQ(record->productFiles, (std::vector<std::string>{path + " +code"}));
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows the
  // prefix varies.
  EXPECT_EQ(path.rfind(root.path() + "/tmp/ZZProductInfo-", 0), 0u) << path;
  EXPECT_EQ(zztestbed::permissionsOf(path.substr(0, path.rfind('/'))), 0700);
  EXPECT_TRUE(manager.isProductInfoXmlSent());

  // A second launch in the same run launches nothing.
  EXPECT_TRUE(manager.launchZUD());
  EXPECT_EQ(record->launched().size(), 1u);
  EXPECT_EQ(record->reinits.size(), 1u);
  record->state = zzapp::POST_PRODUCT_INSTALL;  // the watchdog ends
}

TEST_F(ZORManagerTest, ARefusedPipeOrAFailedLaunchIsAFailure) {
  {
    record->reinitAccepted = false;
    ZORManager manager(inputs());
    // The pipe is requested before the launch, so its refusal leaves launches empty and the count
    // of 1 below belongs to the second manager alone.
    EXPECT_FALSE(manager.launchZUD());
    EXPECT_TRUE(record->launched().empty());
  }
  record->reinitAccepted = true;
  record->launchWorks = false;
  ZORManager manager(inputs());
  EXPECT_FALSE(manager.launchZUD());
  EXPECT_EQ(record->launched().size(), 1u);
  // An attempt is not enough: the product file counts as sent only after a launch that worked.
  EXPECT_FALSE(manager.isProductInfoXmlSent());
}

TEST_F(ZORManagerTest, SkipUpdateIsFalseOnlyForAnUpdateOfAnotherProduct) {
  struct Case {
    bool update, desktopApp;
    const char* expected;
  };
  for (const Case& c : {Case{false, false, "--skipZORUpdate=true"},
                        Case{true, true, "--skipZORUpdate=true"},
                        Case{true, false, "--skipZORUpdate=false"}}) {
    record->update = c.update;
    record->desktopAppProduct = c.desktopApp;
    // A new manager for each case carries over no launch state, but the record is shared and keeps
    // growing, so back() picks out this round's launch.
    ZORManager manager(inputs());
    manager.launchRUV(false, false, false, false);
    EXPECT_TRUE(zorHasArgument(record->launched().back(), c.expected)) << c.expected;
  }
}

TEST_F(ZORManagerTest, AfterTheServiceTheApplicationStartsHiddenThenVisibly) {
  record->inApp = false;
  ZORManager manager(inputs());
  ASSERT_TRUE(manager.launchZUD());
  record->state = zzapp::LAUNCH_ZOR;
  // launchRUVForCurrentState blocks between its two launches, so the answer has to come from
  // another thread. The service is launches[0], so a size of 2 means the hidden launch was
  // recorded. That happens inside the launch callback, so the signal may arrive before the wait
  // begins and still has to count.
  std::thread answer([&] {
    ASSERT_TRUE(zztestbed::eventually([&] { return record->launched().size() == 2; }));
    manager.onAppsUILoaded();
  });
  EXPECT_TRUE(manager.launchRUVForCurrentState());
  answer.join();
  const auto launches = record->launched();
  ASSERT_EQ(launches.size(), 3u);
  const Argv& hidden = launches[1];
  const Argv& visible = launches[2];
  EXPECT_EQ(hidden[0], "/ruv/Zadarizizo");
  EXPECT_TRUE(zorHasArgument(hidden, "--showwindow=false"));
  EXPECT_TRUE(zorHasArgument(hidden, "--zudPrelaunched=true"));
  EXPECT_TRUE(zorHasArgument(hidden, "--inputXmlPath=" + manager.productInfoPath()));
  EXPECT_FALSE(zorHasArgument(visible, "--showwindow=false"));
  EXPECT_TRUE(zorHasArgument(visible, "--dims=10:20:800:600:0"));
  // True because launchZUD succeeded on this manager; without that call the argument is false, as
  // a later test shows.
  EXPECT_TRUE(zorHasArgument(visible, "--zudPrelaunched=true"));
  // The signal went to the waiting launch: the run goes on.
  EXPECT_EQ(record->state.load(), zzapp::LAUNCH_ZOR);
  EXPECT_EQ(record->statusSent.load(), 0);
}

TEST_F(ZORManagerTest, WithoutTheAnswerTheApplicationIsShownAfterTheWait) {
  record->inApp = false;
  ZORManagerInputs in = inputs();
  // Nobody calls onAppsUILoaded here, so the wait runs out after 20 ms. The timeout is no failure:
  // the visible launch follows and the call returns true.
  in.appsLoadedWaitMs = 20;
  ZORManager manager(std::move(in));
  ASSERT_TRUE(manager.launchZUD());
  record->state = zzapp::LAUNCH_ZOR;
  EXPECT_TRUE(manager.launchRUVForCurrentState());
  const auto launches = record->launched();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_TRUE(zorHasArgument(launches[1], "--showwindow=false"));
  EXPECT_FALSE(zorHasArgument(launches[2], "--showwindow=false"));
}

TEST_F(ZORManagerTest, WithoutTheServiceTheApplicationGetsTheLinksAndItsOwnPipe) {
  record->links = {{"page", "a%2Fb"}};
  // launchZUD is never called on this manager, so the application itself receives the decoded
  // link, "a%2Fb" as "a/b", and a pipe name of its own as the last argument.
  ZORManager manager(inputs());
  record->state = zzapp::LAUNCH_ZOR;
  // In-app: silent, without waiting.
  EXPECT_TRUE(manager.launchRUVForCurrentState());
  const auto launches = record->launched();
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(record->reinits.size(), 1u);
  const Argv& argv = launches[0];
  EXPECT_TRUE(zorHasArgument(argv, "--showwindow=false"));
  EXPECT_TRUE(zorHasArgument(argv, "--zudPrelaunched=false"));
  EXPECT_TRUE(zorHasArgument(argv, "--page=a/b"));
  EXPECT_EQ(argv.back(), "--helperBridgeName=" + record->reinits[0]);
}

// No launch is waiting in either half, so the signal acts on the state itself. The final status
// count of 1 also shows that the error case sent none.
TEST_F(ZORManagerTest, AppsLoadedWithoutAWaiterEndsTheRunExceptAfterAnInstallError) {
  ZORManager manager(inputs());
  record->state = zzapp::PRODUCT_INSTALL_ERROR;
  manager.onAppsUILoaded();
  EXPECT_EQ(record->state.load(), zzapp::PRODUCT_INSTALL_ERROR);
  EXPECT_FALSE(record->appLaunched.load());

  record->state = zzapp::INSTALLING_PRODUCT;
  manager.onAppsUILoaded();
  EXPECT_EQ(record->state.load(), zzapp::TERMINATE_ZOV);
  EXPECT_TRUE(record->appLaunched.load());
  EXPECT_EQ(record->statusSent.load(), 1);
}

TEST_F(ZORManagerTest, ASilentServiceMovesTheRunOnAndTheDestructorDoesNotWait) {
  {
    ZORManagerInputs in = inputs();
    // Shortens the window so that the silence is noticed within the test. Nothing resets the
    // timer, and the state moves from INSTALLING_ASYNC_PRODUCT to INSTALL_PRODUCT without an error
    // state.
    in.watchdogMs = 20;
    ZORManager manager(std::move(in));
    ASSERT_TRUE(manager.launchZUD());
    record->state = zzapp::INSTALLING_ASYNC_PRODUCT;
    EXPECT_TRUE(
        zztestbed::eventually([&] { return record->state.load() == zzapp::INSTALL_PRODUCT; }));
  }
  // A watchdog in its full window stops with its object, whatever the state.
  record->state = zzapp::INSTALLING_ASYNC_PRODUCT;
  // Keeps the default window, so a destructor that waited for the watchdog to expire would hold up
  // the end of the test.
  ZORManager manager(inputs());
  ASSERT_TRUE(manager.launchZUD());
  manager.resetZUDTimer();
}

}  // namespace
}  // namespace zzinstall
