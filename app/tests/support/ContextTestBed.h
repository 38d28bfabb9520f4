#pragma once
// A private world for tests of the application context and the process
// entry: a root folder (ZADARIZIZO_ROOT, console user = this process's user),
// a fake installer bundle, recording analytics facades, and ContextServices
// whose factories make recording fakes. Every fake writes into one shared
// journal, so tests can read what happened, and in which order, after the
// context (and with it the fakes) has gone. The destructor shuts a remaining
// context down and restores the analytics facades.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationContext.h"
#include "app/ContextServices.h"
#include "app/InertServices.h"
#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/FakeCatalogueServices.h"
#include "app/tests/support/FakeDiskImageEnvironment.h"
#include "app/tests/support/FakeGatewayServices.h"
#include "app/tests/support/FakeUserProfile.h"
#include "app/tests/support/RecordingCalls.h"
#include "core/Base64.h"
#include "platform/tests/support/TempRoot.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp::testing {

using Journal = std::shared_ptr<RecordingCalls>;

// What the test decides about the fakes before the context is made.
struct FakeSettings {
  uid_t euid = 1000;
  std::string preferredLocale = "en_US";
  int processorKind = 1;
  bool workflowStarts = true;
  int workflowErrorCode = 0;
  bool gatewayInitResult = true;
  std::string accessToken;
  std::string workflowServiceUrl;  // the sign-in's workflow service
  FakeDiskImageEnvironment disks;
};

class JournalWorkflow : public Workflow {
 public:
  JournalWorkflow(Journal j, std::shared_ptr<FakeSettings> s) : j_(std::move(j)), s_(std::move(s)) {}
  bool startWorkflow() override {
    j_->record("Workflow.startWorkflow");
    return s_->workflowStarts;
  }
  void waitForWorkflowThread() override { j_->record("Workflow.waitForWorkflowThread"); }
  void stopWorkflow() override { j_->record("Workflow.stopWorkflow"); }
  int errorCode() const override { return s_->workflowErrorCode; }
  bool initializeApplicationXML(const std::string& path) override {
    j_->record("Workflow.initializeApplicationXML(" + path + ")");
    return true;
  }

 private:
  Journal j_;
  std::shared_ptr<FakeSettings> s_;
};

// The signed-in user's token is the one the test sets.
class JournalUserProfile : public FakeUserProfile {
 public:
  JournalUserProfile(Journal j, std::shared_ptr<FakeSettings> s) : j_(std::move(j)), s_(std::move(s)) {}
  void initialize(const std::string& environment) override {
    j_->record("UserProfile.initialize(" + environment + ")");
  }
  std::string getAccessToken() override { return s_->accessToken; }
  std::string workflowServiceUrl() override { return s_->workflowServiceUrl; }

 private:
  Journal j_;
  std::shared_ptr<FakeSettings> s_;
};

class JournalMessageGateway : public FakeMessageGateway {
 public:
  JournalMessageGateway(Journal j, bool initResult) : j_(std::move(j)) { this->initResult = initResult; }
  bool InitMessageGateway(const std::vector<std::string>& arguments) override {
    std::string joined;
    for (const std::string& a : arguments) joined += (joined.empty() ? "" : " ") + a;
    j_->record("MessageGateway.InitMessageGateway(" + joined + ")");
    return initResult;
  }
  void waitForChannelEnd() override { j_->record("MessageGateway.waitForChannelEnd"); }

 private:
  Journal j_;
};

class JournalHelperTool : public FakeHelperToolCommunicator {
 public:
  explicit JournalHelperTool(Journal j) : j_(std::move(j)) {}
  bool blessHelperTool() override {
    j_->record("HelperTool.blessHelperTool");
    return true;
  }

 private:
  Journal j_;
};

class JournalAsyncProducts : public FakeAsyncProductInstallManager {
 public:
  explicit JournalAsyncProducts(Journal j) : j_(std::move(j)) {}
  void setProductsPath(const std::string& path) override {
    j_->record("AsyncProducts.setProductsPath(" + path + ")");
  }

 private:
  Journal j_;
};

class JournalMediator : public zzui::ViewMediatorBase {
 public:
  JournalMediator(Journal j, std::string kind) : j_(std::move(j)), kind_(std::move(kind)) {
    j_->record("Mediator.created(" + kind_ + ")");
  }
  void sendToView(const std::string&, const std::string&) override {}
  void onMessageFromView(const std::string&, const std::string&) override {}

 private:
  Journal j_;
  std::string kind_;
};

class JournalOnboarding : public FakeOnboardingCarouselManager {
 public:
  explicit JournalOnboarding(Journal j) : j_(std::move(j)) { j_->record("Onboarding.created"); }

 private:
  Journal j_;
};

class ContextTestBed {
 public:
  ContextTestBed() {
    setenv("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str(), 1);
    zozov = FakeZozovWrapper::install();
    ingest = FakeIngestWrapper::install();
    root.mkdirs("tmp", 01777);
    bundle = root.mkdirs("Media/Install.app/Contents/MacOS");
    bundle = root / "Media/Install.app";
  }
  ~ContextTestBed() {
    ApplicationContext::shutdown();
    ApplicationContext::setServices(ContextServices());
    ZozovWrapper::resetForTesting();
    IngestWrapper::resetForTesting();
    unsetenv("ZADARIZIZO_CONSOLE_USER");
  }

  // The bundle's Contents/Resources/config.xml with these child elements.
  void writeConfig(const std::string& elements) const {
    root.write(rel(bundle) + "/Contents/Resources/config.xml",
               "<?xml version=\"1.0\"?><config>" + elements + "</config>");
  }

  // An offline layout beside the bundle: "packages" (with ApplicationInfo.xml),
  // "products", and "resources/ZaruzREZ.dylib" (a file, or a folder).
  void makeOfflineLayout(bool libraryIsFile = true) const {
    const std::string base = rel(parentOf(bundle));
    root.write(base + "/packages/ApplicationInfo.xml", "<application/>");
    root.mkdirs(base + "/products");
    if (libraryIsFile) {
      root.write(base + "/resources/ZaruzREZ.dylib", "library");
    } else {
      root.mkdirs(base + "/resources/ZaruzREZ.dylib");
    }
  }

  // The system version the workflow's requirements check reads (without it
  // the kernel's release counts, which is older than any supported version).
  void writeSystemVersion(const std::string& version) const {
    root.write("System/Library/CoreServices/SystemVersion.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
               "<string>" + version + "</string></dict></plist>");
  }

  // Places the bundle on a mounted disk image whose product details are
  // `json`; returns the image's path.
  std::string mountWithProductDetails(const std::string& json) {
    const std::string volume = root.mkdirs("Volumes/Zadarizizo Installer");
    bundle = root.mkdirs("Volumes/Zadarizizo Installer/Install.app/Contents/MacOS");
    bundle = volume + "/Install.app";
    std::string base64;
    zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(json.data()),
                                   static_cast<int32_t>(json.size()), base64);
    const std::string plist =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductDetails</key><string>" +
        base64 + "</string></dict></plist>";
    const std::string image = root.write("Downloads/installer.dmg", imageBytes(plist));
    fakes->disks.volumes = {{volume, true}};
    fakes->disks.records =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>images</key><array><dict>"
        "<key>image-path</key><string>" + image + "</string><key>system-entities</key><array>"
        "<dict><key>dev-entry</key><string>/dev/disk4</string><key>mount-point</key><string>" +
        volume + "</string></dict></array></dict></array></dict></plist>";
    return image;
  }

  ContextServices services() {
    ContextServices s;
    auto f = fakes;
    Journal j = journal;
    auto out = stdoutText;
    std::string b = bundle;
    s.effectiveUid = [f] { return f->euid; };
    s.bundlePath = [b] { return b; };
    s.preferredLocale = [f] { return f->preferredLocale; };
    s.processorKind = [f] { return f->processorKind; };
    s.writeStdout = [out](const std::string& text) { *out += text; };
    s.diskImageEnvironment = [f] {
      return std::unique_ptr<DiskImageEnvironment>(new FakeDiskImageEnvironment(f->disks));
    };
    s.assetDownloader = [](ApplicationContext&) {
      return std::unique_ptr<AssetDownloader>(new InertAssetDownloader());
    };
    s.workflow = [j, f](ApplicationContext&) {
      return std::unique_ptr<Workflow>(new JournalWorkflow(j, f));
    };
    s.userProfile = [j, f](ApplicationContext&) {
      return std::unique_ptr<UserProfile>(new JournalUserProfile(j, f));
    };
    s.messageGateway = [j, f](ApplicationContext&) {
      return std::unique_ptr<MessageGateway>(new JournalMessageGateway(j, f->gatewayInitResult));
    };
    s.helperToolCommunicator = [j](ApplicationContext&) {
      return std::unique_ptr<HelperToolCommunicator>(new JournalHelperTool(j));
    };
    s.asyncProductInstallManager = [j](ApplicationContext&) {
      return std::unique_ptr<AsyncProductInstallManager>(new JournalAsyncProducts(j));
    };
    s.onboardingManager = [j](ApplicationContext&) {
      return std::unique_ptr<OnboardingCarouselManager>(new JournalOnboarding(j));
    };
    s.windowedViewMediator = [j](ApplicationContext&, int, char**, std::string& locale) {
      j->record("Mediator.loadTranslations(" + locale + ")");
      return std::unique_ptr<zzui::ViewMediatorBase>(new JournalMediator(j, "windowed"));
    };
    s.silentViewMediator = [j](ApplicationContext&) {
      return std::unique_ptr<zzui::ViewMediatorBase>(new JournalMediator(j, "silent"));
    };
    return s;
  }

  // Installs services() and makes the context.
  ApplicationContext* makeContext() {
    ApplicationContext::setServices(services());
    return ApplicationContext::getInstance();
  }

  // The application log of this world.
  std::string rozLog() const {
    return zztest::TempRoot::read(root / (homeRel() + "/Library/Logs/Zadarizizo/RUV/ROZ.log"));
  }

  bool journalHas(const std::string& prefix) const { return journal->count(prefix) > 0; }

  zztest::TempRoot root;
  std::string bundle;
  Journal journal = std::make_shared<RecordingCalls>();
  std::shared_ptr<FakeSettings> fakes = std::make_shared<FakeSettings>();
  std::shared_ptr<std::string> stdoutText = std::make_shared<std::string>();
  std::shared_ptr<RecordingCalls> zozov;
  std::shared_ptr<RecordingCalls> ingest;

 private:
  std::string rel(const std::string& path) const { return path.substr(root.path().size() + 1); }
  static std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
  static std::string homeRel() {
    struct passwd* pw = getpwuid(geteuid());
    std::string home = pw ? pw->pw_dir : "/root";
    return home.substr(1);
  }
  static std::string bigEndian(uint64_t v) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
    return out;
  }
  // A payload, the property list, and a trailer that locates the list.
  static std::string imageBytes(const std::string& plist) {
    std::string payload(1000, 'p');
    std::string trailer(512, '\0');
    trailer.replace(0, 4, "koly");
    trailer.replace(216, 8, bigEndian(payload.size()));
    trailer.replace(224, 8, bigEndian(plist.size()));
    return payload + plist + trailer;
  }
};

}  // namespace zzapp::testing
