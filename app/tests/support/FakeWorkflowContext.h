#pragma once
// A WorkflowContext for tests: mode flags as public fields, the recording fakes
// of the neighbour services, a real ConfigXml and the recording view mediator.
// FakeWorkflowEnvironment gives the workflow a clock, sleeps and machine
// answers that the test controls and records. Header only.
//
// The flags and the fakes' answer fields are plain values: set them before
// the workflow thread starts (or drive runStep on the test's own thread).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/config/ConfigXml.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowEnvironment.h"
#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/FakeCatalogueServices.h"
#include "app/tests/support/FakeGatewayServices.h"
#include "app/tests/support/FakeProgramRunner.h"
#include "app/tests/support/FakeUserProfile.h"
#include "ui/api/tests/support/RecordingViewMediator.h"

namespace zzapp::testing {

class FakeWorkflowContext : public WorkflowContext {
 public:
  bool root = false;
  bool child = false;
  bool silent = false;
  std::atomic<bool> stub{false};
  bool vuz = false;
  bool testWorkflow = false;
  int mode = kInstallModeNormal;
  bool appleSilicon = false;
  std::vector<std::string> arguments{"--mode=test"};
  // What proxyForPrompt answers where it is named no proxy: the proxy a
  // proxy dialog asks for.
  std::string promptedProxy;

  std::atomic<bool> stopRequested{false};
  std::atomic<int64_t> screenStartTime{0};
  std::atomic<int> requestStopCount{0};

  ConfigXml configXml;
  FakeUserProfile profile;
  FakeProductsData products;
  FakeCompatibilityCheck compatibility;
  FakeProductInstallManager productInstall;
  FakeFeaturesData features;
  FakeSurveyManager survey;
  FakeMessageGateway gateway;
  FakeOtherInstallerHandler otherInstaller;
  zzui::testing::RecordingViewMediator mediator;
  // When set, viewMediator() answers it instead (a test with a real mediator).
  zzui::ViewMediatorBase* realMediator = nullptr;
  // When set, userProfile() answers it instead (a test with the sign-in front end).
  UserProfile* realProfile = nullptr;
  FakeOnboardingCarouselManager onboarding;
  bool hasOnboarding = false;  // onboardingManager() is null unless set
  std::string clientInfo = R"({"locale":"en_US"})";
  FakeZozovWrapper zozovFake;
  FakeIngestWrapper ingestFake;
  // Product-install library.
  std::string layoutFolder;
  std::string sourcePath;
  FakeAssetDownloader assets;
  // When set, the downloader the workflow uses instead of `assets`.
  AssetDownloader* realAssets = nullptr;
  std::string tempFolder;

  // After the install.
  FakeAsyncProductInstallManager asyncInstall;
  FakeHelperToolCommunicator helperTool;
  FakeZORManager zor;
  FakeVeviraWrapperHelper vevira;
  FakeInstallHelperInterface installHelperFake;
  FakeProgramRunner runner;
  std::string helperPipeName = "install-helper-channel";
  std::string pageLocale = "en_US";

  bool isRoot() const override { return root; }
  bool isChild() const override { return child; }
  bool isSilentMode() const override { return silent; }
  bool isStubMode() const override { return stub.load(); }
  bool isVuzMode() const override { return vuz; }
  bool isTestWorkflow() const override { return testWorkflow; }
  int installMode() const override { return mode; }
  bool isAppleSilicon() const override { return appleSilicon; }

  bool isStopRequested() const override { return stopRequested.load(); }
  void requestStop() override {
    ++requestStopCount;
    stopRequested.store(true);
  }
  void setScreenStartTime(int64_t seconds) override { screenStartTime.store(seconds); }
  ProxyCredentials proxyCredentials() const override {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    return proxy_;
  }
  void setProxyCredentials(const ProxyCredentials& credentials) override {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    proxy_ = credentials;
  }
  std::string proxyForPrompt(const std::string& named) override {
    return named.empty() ? promptedProxy : named;
  }
  std::vector<std::string> commandLineArguments() const override { return arguments; }

  ConfigXml& config() override { return configXml; }
  UserProfile& userProfile() override { return realProfile ? *realProfile : profile; }
  ProductsData& productsData() override { return products; }
  CompatibilityCheck& compatibilityCheck() override { return compatibility; }
  ProductInstallManager& productInstallManager() override { return productInstall; }
  FeaturesData& featuresData() override { return features; }
  SurveyManager& surveyManager() override { return survey; }
  MessageGateway& messageGateway() override { return gateway; }
  OtherInstallerHandler& otherInstallerHandler() override { return otherInstaller; }
  zzui::ViewMediatorBase& viewMediator() override {
    return realMediator ? *realMediator : mediator;
  }
  OnboardingCarouselManager* onboardingManager() override {
    return hasOnboarding ? &onboarding : nullptr;
  }
  ZozovWrapper& zozov() override { return zozovFake; }
  IngestWrapper& ingest() override { return ingestFake; }
  std::string offlineLayoutFolder() const override { return layoutFolder; }
  std::string sourcePathOption() const override { return sourcePath; }
  AssetDownloader& assetDownloader() override { return realAssets ? *realAssets : assets; }
  std::string tempExtractionFolder() override { return tempFolder; }

  AsyncProductInstallManager& asyncProductInstallManager() override { return asyncInstall; }
  HelperToolCommunicator& helperToolCommunicator() override { return helperTool; }
  ZORManager& zorManager() override { return zor; }
  VeviraWrapperHelper& veviraWrapper() override { return vevira; }
  InstallHelperInterface& installHelper() override { return installHelperFake; }
  std::string installHelperPipeName() const override { return helperPipeName; }
  std::string locale() const override { return pageLocale; }
  std::string clientInfoJson() override { return clientInfo; }
  ProgramRunner& programRunner() override { return runner; }

  // The names of the page commands sent so far, in order.
  std::vector<std::string> commandNames() const {
    std::vector<std::string> out;
    for (const auto& [command, data] : mediator.viewCommands()) out.push_back(command);
    return out;
  }

 private:
  mutable std::mutex proxyMutex_;
  ProxyCredentials proxy_;
};

// Machine answers and a clock under the test's control. build() binds a
// WorkflowEnvironment to this object, which must outlive the manager.
class FakeWorkflowEnvironment {
 public:
  std::atomic<int64_t> now{1700000000};
  // OS version; readable false: the version cannot be read.
  zevozo::OSVersion osVersion{14, 2, 1};
  bool osVersionReadable = true;
  // Case sensitivity by path; a path without an entry cannot be told.
  std::map<std::string, bool> caseSensitive{{"/root-volume", false}, {"/user-folder", false}};
  std::string rootFolder = "/root-volume";
  std::string userFolder = "/user-folder";
  // bundle id -> app path, app path -> executable, folders.
  std::map<std::string, std::string> apps;
  std::map<std::string, std::string> executables;
  std::vector<std::string> folders;
  bool tmpAccessible = true;
  std::string privateTmpPermission = "448";
  std::string tmpPermission = "493";
  InstallerLocks::KeyIds keyIds;
  // Called after each recorded sleep (e.g. to stop a running loop).
  std::function<void(std::chrono::milliseconds)> onSleep;

  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  std::string stdoutText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
  }

  WorkflowEnvironment build() {
    WorkflowEnvironment env;
    env.sleep = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(d);
      }
      if (onSleep) onSleep(d);
    };
    env.nowSeconds = [this] { return now.load(); };
    env.writeStdout = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      stdout_ += text;
    };
    env.currentOSVersion = [this](zevozo::OSVersion& v) {
      if (!osVersionReadable) return false;
      v = osVersion;
      return true;
    };
    env.isVolumeCaseSensitive = [this](const std::string& path, bool& cs) {
      auto it = caseSensitive.find(path);
      if (it == caseSensitive.end()) return false;
      cs = it->second;
      return true;
    };
    env.systemRootFolder = [this] { return rootFolder; };
    env.userInstallerFolder = [this](std::string& path) {
      if (userFolder.empty()) return false;
      path = userFolder;
      return true;
    };
    env.appPathForBundleId = [this](const std::string& id, std::string& path) {
      auto it = apps.find(id);
      if (it == apps.end()) return false;
      path = it->second;
      return true;
    };
    env.bundleExecutablePath = [this](const std::string& app, std::string& exe) {
      auto it = executables.find(app);
      if (it == executables.end()) return false;
      exe = it->second;
      return true;
    };
    env.isDirectory = [this](const std::string& path) {
      for (const std::string& f : folders)
        if (f == path) return true;
      return false;
    };
    env.isTmpAccessible = [this] { return tmpAccessible; };
    env.privateTmpPermission = [this] { return privateTmpPermission; };
    env.tmpPermission = [this] { return tmpPermission; };
    env.lockKeyIds = keyIds;
    return env;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::string stdout_;
};

}  // namespace zzapp::testing
