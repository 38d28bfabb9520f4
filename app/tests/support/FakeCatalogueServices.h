/*
 * Gives prepared answers for the services that fetch catalogue data, check compatibility, launch
 * helpers, download assets and drive installations. A test sets the public fields of a fake, lets
 * the code under test call it, and then reads the entries in calls, in the order they were
 * recorded. Plain getters mostly answer from fields without an entry, so the log shows actions
 * more than looks at the state. FakeAssetDownloader does more than answer: it reports failures to
 * the error sink, runs a test's callback, honours cancellation and can pass parsing on to
 * RuvApplication.
 */
#pragma once
// Recording fakes of the catalogue, compatibility and installation services.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/ports/AssetDownloaderPort.h"
#include "app/ports/AsyncProductInstallManagerPort.h"
#include "app/ports/CompatibilityCheckPort.h"
#include "app/ports/FeaturesDataPort.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/ports/ProductsDataPort.h"
#include "app/RuvApplication.h"
#include "app/ports/VeviraWrapperHelperPort.h"
#include "app/ports/WorkflowErrorSinkPort.h"
#include "app/ports/ZORManagerPort.h"
#include "app/tests/support/RecordingCalls.h"

namespace zzapp::testing {

class FakeAsyncProductInstallManager : public AsyncProductInstallManager {
 public:
  RecordingCalls calls;
  std::string productsPath;
  bool supported = true;
  // What parseProductsXml() answers; the file at productsPath is not opened, so a test needs no
  // real one.
  int productCount = 0;
  void setProductsPath(const std::string& path) override {
    calls.record("setProductsPath(" + path + ")");
    productsPath = path;
  }
  bool isAsyncInstallSupported() override { return supported; }
  int parseProductsXml() override {
    calls.record("parseProductsXml");
    return productCount;
  }
  void installAsyncProducts() override { calls.record("installAsyncProducts"); }
  void handleProductDeploymentEvent(const std::string& text) override {
    calls.record("handleProductDeploymentEvent(" + text + ")");
  }
};

class FakeZORManager : public ZORManager {
 public:
  RecordingCalls calls;
  // Shared by all three launch methods; a test that wants one to fail and the next to succeed must
  // change it in between.
  bool launchResult = true;
  // Changed by tests alone: launchRUV() does not set it, even when sendProductInfo is true.
  bool productInfoXmlSent = false;
  bool launchZUD() override {
    calls.record("launchZUD");
    return launchResult;
  }
  // The flags become four digits in the order of the parameters, so true, false, false, true is
  // logged as launchRUV(1001).
  bool launchRUV(bool waitForUI, bool reinit, bool silent, bool sendProductInfo) override {
    calls.record(std::string("launchRUV(") + (waitForUI ? "1" : "0") + (reinit ? "1" : "0") +
                 (silent ? "1" : "0") + (sendProductInfo ? "1" : "0") + ")");
    return launchResult;
  }
  bool launchRUVForCurrentState() override {
    calls.record("launchRUVForCurrentState");
    return launchResult;
  }
  bool isProductInfoXmlSent() override { return productInfoXmlSent; }
  void resetZUDTimer() override { calls.record("resetZUDTimer"); }
};

class FakeCompatibilityCheck : public CompatibilityCheck {
 public:
  RecordingCalls calls;
  int result = 0;
  CompatibilityReason reason;
  std::string minimumOs;
  void fetchHardwareSummary(bool asynchronous) override {
    calls.record(std::string("fetchHardwareSummary(") + (asynchronous ? "async" : "sync") + ")");
  }
  // Fills in the reason and the minimum system whatever the result is, overwriting what the caller
  // had, and leaves both maps untouched.
  int getLatestApplicableVersion(CompatibilityReason& r, std::string& minOs, ParamMap&,
                                 ParamMap&) override {
    calls.record("getLatestApplicableVersion");
    r = reason;
    minOs = minimumOs;
    return result;
  }
};

class FakeFeaturesData : public FeaturesData {
 public:
  RecordingCalls calls;
  bool fetchResult = true;
  bool lctEnabled = false;
  bool lctConsentPrechecked = true;
  std::string lctErrorCodeList;
  std::string lctManifestUrl;
  std::vector<std::string> refProductList;
  bool fetchFeatures() override {
    calls.record("fetchFeatures");
    return fetchResult;
  }
  bool isLctEnabled() override { return lctEnabled; }
  // Needs all three: the feature on, a manifest address set and the code in the list. With 201
  // listed but lctManifestUrl empty the answer is false, and the list is not even consulted.
  bool isLctEnabledForError(const std::string& code) override {
    return lctEnabled && !lctManifestUrl.empty() && IsErrorCodeInList(lctErrorCodeList, code);
  }
  void setLctEnabled(bool v) override { lctEnabled = v; }
  bool isLctConsentPrechecked() override { return lctConsentPrechecked; }
  void setLctConsentPrechecked(bool v) override { lctConsentPrechecked = v; }
  std::string getLctErrorCodeList() override { return lctErrorCodeList; }
  void setLctErrorCodeList(const std::string& v) override { lctErrorCodeList = v; }
  std::string getLctManifestUrl() override { return lctManifestUrl; }
  void setLctManifestUrl(const std::string& v) override {
    // The only setter of this fake that leaves an entry; the others just store the value.
    calls.record("setLctManifestUrl(" + v + ")");
    lctManifestUrl = v;
  }
  std::vector<std::string> getRefProductList() override { return refProductList; }
};

class FakeProductsData : public ProductsData {
 public:
  RecordingCalls calls;
  bool available = true;
  bool translationMode = false;
  std::string bundleId;
  std::vector<std::string> versions;
  std::string systemRequirementURL;
  // Reports success whatever the fields hold. The asynchronous flag changes only the text of the
  // entry, since no work is started in the background.
  bool fetchProductsData(const std::string& code, bool asynchronous) override {
    calls.record("fetchProductsData(" + code + "," + (asynchronous ? "async" : "sync") + ")");
    return true;
  }
  bool isProductAvailableForPlatform() override { return available; }
  bool isTranslationModeEnabled() override { return translationMode; }
  // An empty bundleId means that there is none: the answer is false and the caller's string keeps
  // its old value.
  bool getLanguageSetBundleId(std::string& out) override {
    if (bundleId.empty()) return false;
    out = bundleId;
    return true;
  }
  std::vector<std::string> getProductVersions() override { return versions; }
  // Takes the first entry without comparing, so tests must list the newest version first: {"25.1",
  // "24.0"} gives "25.1", and an empty list gives "0.0".
  std::string getLatestVersion() override { return versions.empty() ? "0.0" : versions.front(); }
  bool isVersionApplicable(const std::string&) override { return true; }
  std::string getCompatibilityCheckScript(const std::string&) override { return ""; }
  bool getOSRanges(const std::string&, std::vector<std::string>&) override { return false; }
  std::string getSystemRequirementURL() override { return systemRequirementURL; }
};

class FakeProductInstallManager : public ProductInstallManager {
 public:
  RecordingCalls calls;
  void registerWithAppBL() override { calls.record("registerWithAppBL"); }
  void productPerformAction(int action) override {
    calls.record("productPerformAction(" + std::to_string(action) + ")");
  }
  void resetResponseTimer() override { calls.record("resetResponseTimer"); }
  void updateCancelButtonState(int state) override {
    calls.record("updateCancelButtonState(" + std::to_string(state) + ")");
  }
  void showProductInstallError(int code, const std::string& detail) override {
    calls.record("showProductInstallError(" + std::to_string(code) + "," + detail + ")");
  }
  // Atomic so that a test can flip it while another thread polls isWaitingForUser(); those polls
  // are not logged.
  std::atomic<bool> waitingForUser{false};
  void processAppsBLMsg(int kind, const std::string& text) override {
    calls.record("processAppsBLMsg(" + std::to_string(kind) + "," + text + ")");
  }
  bool isWaitingForUser() override { return waitingForUser.load(); }
};

class FakeVeviraWrapperHelper : public VeviraWrapperHelper {
 public:
  RecordingCalls calls;
  // Answer of initialize() only; sendMessage() logs its message even when this is false or
  // initialize() was not called.
  bool result = true;
  bool initialize() override {
    calls.record("initialize");
    return result;
  }
  // Recorded as "send(name,data)".
  void sendMessage(const std::string& name, const std::string& data) override {
    calls.record("send(" + name + "," + data + ")");
  }
};

// Downloads answer `downloadResult` (a failure reports `failureCode`, not
// retryable, to the sink, as the real one does); parsing answers `parseResult`
// with `parsedInfo`, or runs the real reader over `parseInputs` when
// `realReader` is set.
class FakeAssetDownloader : public AssetDownloader {
 public:
  RecordingCalls calls;
  bool downloadResult = true;
  int failureCode = 201;
  std::string applicationsXmlPath;
  int parseResult = kApplicationInfoParsed;
  RuvApplicationInfo parsedInfo;
  bool realReader = false;
  ApplicationsXmlInputs parseInputs;
  std::string bearer;
  // A count for tests and also a latch: no method sets it back to zero, so after one cancel() each
  // later downloadAsset() returns false. downloadApplicationsXml() does not look at it.
  std::atomic<int> cancels{0};
  bool downloadApplicationsXml(std::string& path, WorkflowErrorSink& errors) override {
    calls.record("downloadApplicationsXml");
    // Set before the outcome is decided, so the caller receives the path on failure as well.
    path = applicationsXmlPath;
    if (!downloadResult) errors.handleError(failureCode, false);
    return downloadResult;
  }
  // Runs in downloadAsset before it answers (puts the package's files in place).
  std::function<void(const std::string& folder)> onDownloadAsset;
  bool downloadAsset(const std::string& url, const std::string& folder,
                     WorkflowErrorSink& errors) override {
    calls.record("downloadAsset(" + url + "," + folder + ")");
    // Runs before the cancel check, so a callback that itself calls cancel() makes this same
    // download return false. It also runs when downloadResult is false, which leaves its files
    // behind a failed download.
    if (onDownloadAsset) onDownloadAsset(folder);
    if (cancels.load() > 0) return false;  // cancelled: nothing reported
    if (!downloadResult) errors.handleError(failureCode, false);
    return downloadResult;
  }
  int parseApplicationInfoXML(RuvApplicationInfo& info, const std::string& path) override {
    calls.record("parseApplicationInfoXML(" + path + ")");
    // Takes precedence over parseResult and parsedInfo, which have no effect while realReader is
    // set.
    if (realReader) return RuvApplication::parseApplicationInfoXML(info, path, parseInputs);
    // On any other result the caller's info stays as it was.
    if (parseResult == kApplicationInfoParsed) info = parsedInfo;
    return parseResult;
  }
  void cancel() override { ++cancels; }
  std::string getBearerAuthorizationValue() override { return bearer; }
};

}  // namespace zzapp::testing
