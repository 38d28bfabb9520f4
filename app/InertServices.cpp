#include "app/InertServices.h"

#include <mutex>
#include <set>
#include <utility>

#include "app/ports/WorkflowErrorSinkPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowState.h"
#include "core/ZevozoLog.h"

namespace zzapp {

void AnnounceStandIn(const char* name, const char* behaviour) {
  static std::mutex mutex;
  static std::set<std::string> announced;
  {
    // The lock covers the set alone. It is released before the log call, so a slow log does not
    // hold up other threads that are announcing.
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports false in second for a name already present. Only the name is compared, so a
    // repeated name with a different behaviour text logs nothing.
    if (!announced.insert(name).second) return;
  }
  AppLog(zevozo::kLogInfo, name, "%s stands in: %s", name, behaviour);
}

InertUserProfile::InertUserProfile() {
  AnnounceStandIn("UserProfile",
                  "no sign-in service in this build; not initialised, offline, nobody signed in");
}

DeviceTokenResult InertUserProfile::storeDeviceTokenAndGetUserProfile() {
  return {-1, "storeDeviceToken-failed"};
}

InertZozovWrapper::InertZozovWrapper() {
  AnnounceStandIn("ZozovWrapper", "analytics events are dropped");
}

InertIngestWrapper::InertIngestWrapper() {
  AnnounceStandIn("IngestWrapper", "analytics events are dropped");
}

std::string InertIngestWrapper::getInstallSubcategory() {
  return update_ ? "DUD Update" : "DUD Install";
}

InertSurveyManager::InertSurveyManager() {
  AnnounceStandIn("SurveyManager", "no survey is shown");
}

InertOnboardingCarouselManager::InertOnboardingCarouselManager() {
  AnnounceStandIn("OnboardingCarouselManager", "no onboarding content is shown");
}

InertLctWorkflowHandler::InertLctWorkflowHandler() {
  AnnounceStandIn("LctWorkflowHandler", "log collection is unavailable");
}

void InertLctWorkflowHandler::startLctWorkflow(const std::string& errorCodeText) {
  AppLog(zevozo::kLogInfo, "LctWorkflowHandler",
         "Log collection unavailable; not started for errors %s", errorCodeText.c_str());
}

InertAsyncProductInstallManager::InertAsyncProductInstallManager() {
  AnnounceStandIn("AsyncProductInstallManager", "offline products are not installed");
}

void InertAsyncProductInstallManager::installAsyncProducts() {
  // The stored path is only named in the log; nothing is read from it here.
  AppLog(zevozo::kLogInfo, "AsyncProductInstallManager", "No products installed from %s",
         productsPath_.c_str());
}

InertZORManager::InertZORManager() {
  AnnounceStandIn("ZORManager", "the desktop service and application are not launched");
}

InertCompatibilityCheck::InertCompatibilityCheck() {
  AnnounceStandIn("CompatibilityCheck", "no catalogue to check against; compatible");
}

int InertCompatibilityCheck::getLatestApplicableVersion(CompatibilityReason& reason, std::string&,
                                                        ParamMap&, ParamMap&) {
  // Both fields are reset because the caller may pass a record that still holds an earlier answer;
  // index -1 matches no entry of the emptied list. The string and the two maps stay as they were
  // passed.
  reason.reasonIndex = -1;
  reason.reasons.clear();
  return 0;
}

InertFeaturesData::InertFeaturesData() {
  AnnounceStandIn("FeaturesData", "feature flags cannot be fetched");
}

bool InertFeaturesData::isLctEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lctEnabled_;
}

bool InertFeaturesData::isLctEnabledForError(const std::string& errorCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The three conditions are read under one lock, so they belong to the same moment. An empty
  // manifest URL gives false even for a listed code. Calling isLctEnabled() here would lock the
  // same std::mutex twice on one thread, which is not allowed.
  return lctEnabled_ && !lctManifestUrl_.empty() && IsErrorCodeInList(lctErrorCodeList_, errorCode);
}

// Each setter locks by itself, so between two setter calls a reader can see a new flag together
// with an old list or URL.
void InertFeaturesData::setLctEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctEnabled_ = enabled;
}
bool InertFeaturesData::isLctConsentPrechecked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lctConsentPrechecked_;
}
void InertFeaturesData::setLctConsentPrechecked(bool prechecked) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctConsentPrechecked_ = prechecked;
}
std::string InertFeaturesData::getLctErrorCodeList() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made before the lock is released, so a later setter cannot change the text the
  // caller holds.
  return lctErrorCodeList_;
}
void InertFeaturesData::setLctErrorCodeList(const std::string& list) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctErrorCodeList_ = list;
}
std::string InertFeaturesData::getLctManifestUrl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lctManifestUrl_;
}
void InertFeaturesData::setLctManifestUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctManifestUrl_ = url;
}

InertProductsData::InertProductsData() {
  AnnounceStandIn("ProductsData", "the product catalogue cannot be fetched");
}

InertProductInstallManager::InertProductInstallManager() {
  AnnounceStandIn("ProductInstallManager", "no product install runs");
}

InertVeviraWrapperHelper::InertVeviraWrapperHelper() {
  AnnounceStandIn("VeviraWrapperHelper", "the messaging library is not loaded");
}

InertAssetDownloader::InertAssetDownloader() {
  AnnounceStandIn("AssetDownloader", "downloads fail with error 1");
}

namespace {

// Shared by both download methods. It raises the workflow error itself, as callers of a failed
// download expect, so they need only act on the false. The details are set before handleError so
// that they are there when the error is handled.
bool assetDownloadUnavailable(WorkflowErrorSink& errors) {
  AppLog(zevozo::kLogError, "AssetDownloader", "This installer has no package download.");
  errors.setErrorDetails("AssetDownloaderUnavailable");
  errors.handleError(REZ_STATUS_ERROR, false);
  return false;
}

}  // namespace

bool InertAssetDownloader::downloadApplicationsXml(std::string&, WorkflowErrorSink& errors) {
  return assetDownloadUnavailable(errors);
}

bool InertAssetDownloader::downloadAsset(const std::string&, const std::string&,
                                         WorkflowErrorSink& errors) {
  return assetDownloadUnavailable(errors);
}

InertMessageGateway::InertMessageGateway() {
  AnnounceStandIn("MessageGateway", "no channel to another installer process");
}

InertHelperToolCommunicator::InertHelperToolCommunicator() {
  AnnounceStandIn("HelperToolCommunicator", "the helper tool is neither blessed nor used");
}

InertInstallHelperInterface::InertInstallHelperInterface() {
  AnnounceStandIn("InstallHelperInterface", "the install helper is not started");
}

InertOtherInstallerHandler::InertOtherInstallerHandler() {
  AnnounceStandIn("OtherInstallerHandler", "other installers are not coordinated");
}

bool InertOtherInstallerHandler::start(int role) {
  // The role only reaches the log; the result is true whatever its value.
  AppLog(zevozo::kLogInfo, "OtherInstallerHandler",
         "Other-installer coordination unavailable (role %d)", role);
  return true;
}

InertViewMediator::InertViewMediator(std::function<void(int32_t)> answerUser)
    : answerUser_(std::move(answerUser)) {
  AnnounceStandIn("ViewMediatorUI",
                  "no window is shown; every dialog and waiting page is answered with Quit");
}

// Commands outside this list return without a log line or an answer. A new page that waits for the
// user has to be added here, or nothing will answer it and the workflow may go on waiting.
void InertViewMediator::sendToView(const std::string& command, const std::string& data) {
  // The pages that wait for the user count as dialogs: nobody will answer them.
  const bool dialog = command == "showErrorAlert" || command == "showProxyAlert" ||
                      command == "showQuitConfirmation" || command == "showLCTQuitConfirm" ||
                      command == "showWelcomeScreen" || command == "showGDPRScreen";
  if (!dialog) return;
  AppLog(zevozo::kLogInfo, "ViewMediatorUI", "No window to show %s %s: answered with Quit",
         command.c_str(), data.c_str());
  // The callback may be empty, and calling an empty std::function throws. It runs on the caller's
  // thread before sendToView returns, so the Quit is already delivered when the sender continues.
  if (answerUser_) answerUser_(kUIActionQuit);
}

InertSilentViewMediator::InertSilentViewMediator() {
  AnnounceStandIn("ViewMediatorSilent", "view commands are not passed on");
}

}  // namespace zzapp
