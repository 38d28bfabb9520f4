// One process per test: the sign-in library's controller, storage and helper channel are
// process-wide.
//
// One remembered proxy pair from the proxy dialog's page message to the
// sign-in library's helper application: the page message, the workflow's
// step that answers it, the welcome state that hands the pair to the sign-in
// front end, the library, and the stand-in helper's "proxycredentials"
// command. The helper keeps the password in the user's item store; its
// journal shows only digests, and the password is written nowhere in the
// clear: not in a log, not in any file of the private root.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "app/workflow/WelcomeStates.h"
#include "app/workflow/WorkflowState.h"
#include "client/controller/RuvodiAppLib.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "platform/ItemStore.h"
#include "signin/ControllerSignInLibrary.h"
#include "signin/UserProfile.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "ui/PageMessageDispatcher.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProxyPairUser[] = "proxy-user";
constexpr char kProxyPairPassword[] = "hunter2-proxy-secret";

class ProxyPairToHelperTest : public zzapp::testing::WorkflowManagerFixture {
 protected:
  void SetUp() override {
    // Every service the library could ask is a loopback stand-in that
    // refuses: nothing leaves the machine.
    ASSERT_TRUE(services_.start(R"({"default": {"status": 503}})")) << services_.error();
    for (const char* name : {"ZADARIZIZO_IDENTITY_URL_PROD", "ZADARIZIZO_RUVODI_WORKFLOW_URL_PROD",
                             "ZADARIZIZO_RUVODI_INGEST_URL_PROD",
                             "ZADARIZIZO_RUVODI_LOG_COLLECTION_URL_PROD"}) {
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, services_.url("").c_str()));
    }
    zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
    zzsignin::UserProfileSettings settings;
    settings.cdnBaseUrl = [this] { return services_.url(""); };
    settings.locale = [] { return "en_US"; };
    settings.wrapper.ingest = [this] { return &libraryIngest_; };
    settings.makeLibrary = zzsignin::ControllerSignInLibraryMaker();
    profile_ = std::make_unique<zzsignin::UserProfile>(std::move(settings));
    profile_->initialize("PROD");
    context.realProfile = profile_.get();
  }
  void TearDown() override {
    destroyManager();
    context.realProfile = nullptr;
    profile_.reset();
    zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
    zaruz::ruvodi::internal::InMemoryStorage::GetInstance().Reset();
    zaruz::ruvodi::RuvodiAppLib::ResetInstance();
  }

  // Every file under the private root that holds the text in the clear.
  std::vector<std::string> filesHolding(const std::string& text) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_.root.path(), ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
  }

  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztestbed::ScriptedHttpServer services_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  zzapp::testing::FakeIngestWrapper libraryIngest_;
  std::unique_ptr<zzsignin::UserProfile> profile_;
};

TEST_F(ProxyPairToHelperTest, ARememberedPairFromTheDialogReachesTheHelperApplication) {
  zzapp::WelcomeStates::registerHandlers(manager());
  manager().setState(zzapp::SHOW_WELCOME_SCREEN);
  zzui::PageMessageDispatcher dispatcher(context.mediator, &manager(), zzui::PageOpeners());
  dispatcher.processMessage("proxyAlertLoginButtonClicked",
                            std::string(R"({"userName":")") + kProxyPairUser + R"(","password":")" +
                                kProxyPairPassword + R"(","rememberMe":"true"})");
  // The workflow answers the dialog, then runs the welcome state, which
  // hands the pair to the sign-in front end.
  manager().runStep();
  ASSERT_EQ(mediatorCalls("setProxyCredentials"), 1);

  ASSERT_TRUE(zztestbed::eventually([&] {
    for (const std::string& line : helper_.Journal()) {
      if (line.rfind("proxycredentials ", 0) == 0) return true;
    }
    return false;
  }));
  std::string command;
  for (const std::string& line : helper_.Journal()) {
    if (line.rfind("proxycredentials ", 0) == 0) command = line;
  }
  EXPECT_NE(command.find(zztest::StandInHelper::Hash(kProxyPairUser)), std::string::npos) << command;
  EXPECT_NE(command.find(zztest::StandInHelper::Hash(kProxyPairPassword)), std::string::npos) << command;

  std::unique_ptr<zzplatform::ItemStore> store;
  ASSERT_EQ(zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store), 0);
  std::string stored;
  ASSERT_TRUE(zztestbed::eventually(
      [&] { return store->Find("RuvodiProxy", "proxypassword", &stored) == 0; }));
  EXPECT_EQ(stored, kProxyPairPassword);

  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.message.find(kProxyPairPassword), std::string::npos) << line.message;
  }
  EXPECT_EQ(filesHolding(kProxyPairPassword), std::vector<std::string>{});
}

}  // namespace
