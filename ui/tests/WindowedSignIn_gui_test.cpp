// The sign-in wired into the windowed installer, on a real display (run under
// Xvfb): the windowed mediator and its application shell show the sign-in
// view, the stand-in identity page of the testbed signs in and redirects to
// the intercept origin with a device token, and the workflow reaches
// SIGNIN_COMPLETE.

#include "ui/WindowedSignIn.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/StringUtils.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TestPaths.h"
#include "ui/AppController.h"
#include "ui/DisplayToolkit.h"
#include "ui/ViewMediatorUI.h"
#include "ui/tests/support/MainLoopWait.h"

namespace {

class WindowedSignInGuiTest : public zzapp::testing::WorkflowManagerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }

  void SetUp() override {
    const std::string page = zztestbed::SourceDir() + "/testbed/signin/signin-page.html";
    ASSERT_TRUE(identity_.start(R"({"routes": [{"path": "/signin", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body_file": ")" + page + R"("}]}]})"))
        << identity_.error();
    ASSERT_TRUE(origin_.start(R"({"routes": [{"path": "/", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body": "<html>done</html>"}]}],
        "default": {"status": 404}})"))
        << origin_.error();
    originUrl_ = origin_.url("");
    context.configXml.setValue("signInInterceptOrigin", originUrl_);
    context.configXml.setValue("productName", "Zadarizizo");

    zzui::ViewMediatorUIOptions options;
    options.startWorkflow = [] { return true; };
    options.openers.openUrl = [](const std::string&) { return true; };
    options.openers.openFile = [](const std::string&) { return true; };
    options.openers.ownFolders = [] { return std::vector<std::string>{}; };
    options.pageCommandObserver = [this](const std::string& name, const std::string&) {
      std::lock_guard<std::mutex> lock(commandsMutex_);
      commands_.push_back(name);
    };
    zzui::WindowedSignIn::install(options, manager());
    mediator_ = std::make_unique<zzui::ViewMediatorUI>(&manager(), std::move(options));
    // The host reaches the mediator's flags and texts through the context.
    context.realMediator = mediator_.get();
    shell_ = std::make_unique<zzui::AppController>(*mediator_, &manager(), "Zadarizizo");
    const std::string folder = zztestbed::SourceDir() + "/resources/pages";
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    const std::string prefix = std::string(uri) + "/";
    g_free(uri);
    shell_->launch(prefix + "index.html", prefix);
  }
  void TearDown() override {
    if (mediator_) mediator_->destroyViews();
    shell_.reset();
    mediator_.reset();
    context.realMediator = nullptr;
  }

  std::string identityPage(const std::string& outcome, const std::string& token) {
    std::string origin = originUrl_;
    zevozo::StringUtils::urlEncode(origin);
    return identity_.url("/signin?origin=" + origin + "&outcome=" + outcome + "&token=" + token +
                         "&auto=1");
  }

  bool spinUntil(const std::function<bool()>& done) {
    return zzui::testing::SpinMainLoopUntil(done);
  }

  bool commandSent(const std::string& name) {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    return std::find(commands_.begin(), commands_.end(), name) != commands_.end();
  }

  zztestbed::ScriptedHttpServer identity_;
  zztestbed::ScriptedHttpServer origin_;
  std::string originUrl_;
  std::mutex commandsMutex_;
  std::vector<std::string> commands_;
  std::unique_ptr<zzui::ViewMediatorUI> mediator_;
  std::unique_ptr<zzui::AppController> shell_;
};

TEST_F(WindowedSignInGuiTest, TheWindowedMediatorSignsInThroughItsSignInView) {
  context.profile.voriroUrl = identityPage("token", "dev-token-1");
  mediator_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-1");
  // The identity page was shown in the mediator's sign-in view before it
  // redirected: the page was told to make room for it.
  EXPECT_TRUE(commandSent("showVoriroScreen"));
}

TEST_F(WindowedSignInGuiTest, TheSignInViewIsMadeWithTheHostsLoadCallbacks) {
  // The sign-in view exists from launch: a redirect it loads reaches the
  // watcher without any further set-up.
  mediator_->dovView().loadUrl(originUrl_ + "?device_token=direct-token");
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "direct-token");
}

}  // namespace
