/*
 * Turns the installer's calls into Zozov events, all of them through createAndSendEvent. A public
 * send method checks or sets its flag, gathers the parameters of its own event and hands them on;
 * createAndSendEvent adds the common ones from a fresh AnalyticsInputs snapshot and from the
 * members the setters fill, then submits. The mutex is not recursive and createAndSendEvent takes
 * it, so each sender lets go of it before that call. A start event has to come before the end,
 * retry or fatal error events of its phase, which are otherwise dropped. After flushAndShutdown no
 * event is created.
 */
#include "analytics/FrameworkZozovWrapper.h"

#include <atomic>
#include <cmath>

#include "analytics/InstallResultParams.h"
#include "analytics/ZozovFunctions.h"
#include "analytics/ZozovManager.h"
#include "core/ZevozoLog.h"
#include "zz/InstallerVersion.h"

namespace zzanalytics {

using namespace AnalyticsFramework;

namespace {

constexpr const char* kVersion = ZZ_INSTALLER_VERSION;
constexpr const char* kSubCode = "NULL_SUB_CODE";

// Shared by all facades in the process, so a second instance does not send the proxy-mode event
// again.
std::atomic<bool>& ProxyModeSent() {
  static std::atomic<bool> sent{false};
  return sent;
}


// The library's figures truncated toward zero; a value no integer holds (NaN,
// infinite, out of range) reads as 0 rather than undefined behaviour.
int64_t Truncated(double value) {
  // The limit lies just under 2^63 (about 9.223e18), so the cast below cannot overflow. 1.9 gives
  // 1 and -1.9 gives -1. NaN needs the isfinite test, since both comparisons are false for it.
  if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace

// Built on the first call and only read afterwards, so threads can share the reference without the
// facade's lock. Entry 0 must stay: sendDownloadFatalErrorEvent reads it with at(0), which throws
// if the key is missing.
const std::map<int, std::string>& FrameworkZozovWrapper::RezStatusNames() {
  static const std::map<int, std::string> names = {
      {0, "REZ_STATUS_SUCCESS"},
      {1, "REZ_STATUS_ERROR"},
      {2, "REZ_STATUS_INVALID_LIBRARY_REF"},
      {3, "REZ_STATUS_INVALID_ARGUMENTS"},
      {4, "REZ_STATUS_PACKAGE_NOT_GENUINE"},
      {5, "REZ_STATUS_PACKAGE_NOT_INSTALLED"},
      {21, "REZ_STATUS_INCOMPATIBLE_OS"},
      {22, "REZ_STATUS_CASE_SENSITIVE_VOLUME"},
      {23, "REZ_STATUS_INSUFFICIENT_FREE_DISK_SPACE"},
      {24, "REZ_STATUS_NO_ADMIN_PRIVILEGE"},
      {25, "REZ_STATUS_INVALID_ARCHITECTURE"},
      {41, "REZ_STATUS_FILE_NOT_FOUND"},
      {42, "REZ_STATUS_FILE_CORRUPTED"},
      {43, "REZ_STATUS_FILE_COPY_ERROR"},
      {44, "REZ_STATUS_FILE_CREATE_ERROR"},
      {45, "REZ_STATUS_FILE_DELETE_ERROR"},
      {46, "REZ_STATUS_FILE_EXTRACTION_ERROR"},
      {47, "REZ_STATUS_FILE_SET_PERMISSIONS_ERROR"},
      {48, "REZ_STATUS_FILE_CORRUPTED_APPLICATION_XML"},
      {49, "REZ_STATUS_FILE_CORRUPTED_QPKX"},
      {50, "REZ_STATUS_FAILED_TO_BACKUP"},
      {62, "REZ_STATUS_DATABASE_INIT_ERROR"},
      {63, "REZ_STATUS_DATABASE_CLOSE_ERROR"},
      {64, "REZ_STATUS_DATABASE_DELETE_ERROR"},
      {65, "REZ_STATUS_INVALID_RELATIONSHIP_TYPE"},
      {66, "REZ_STATUS_INVALID_APPLET_TYPE"},
      {71, "REZ_STATUS_ZOV_RUNNING_FROM_NETWORK_PATH"},
      {72, "REZ_STATUS_REZ_VALIDATION_FAILURE"},
      {73, "REZ_STATUS_BF_HELPER_VALIDATION_FAILURE"},
      {81, "REZ_STATUS_ZARUZ_INSTALLER_RUNNING"},
      {82, "REZ_STATUS_VUD_RUNNING"},
      {83, "REZ_STATUS_VUD_CLOSE_ERROR"},
      {84, "REZ_STATUS_NOTIFIER_RUNNING"},
      {85, "REZ_STATUS_NOTIFIER_CLOSE_ERROR"},
      {86, "REZ_STATUS_RUV_RUNNING"},
      {87, "REZ_STATUS_MSI_INSTALLER_RUNNING"},
      {88, "REZ_STATUS_VPXDETECTPLUGIN_LOADED"},
      {89, "REZ_STATUS_RUV_FAILED_TO_QUIT"},
      {101, "REZ_STATUS_UNINSTALL_FAILED"},
      {102, "REZ_STATUS_UNINSTALL_PARTIAL_SUCCESS"},
      {201, "REZ_STATUS_DOWNLOAD_ERROR"},
      {202, "REZ_STATUS_DOWNLOAD_EXTRACTION_ERROR"},
      {203, "REZ_STATUS_DOWNLOAD_SIGN_CHECK_ERROR"},
      {204, "REZ_STATUS_DOWNLOAD_FILE_HANDLING_ERROR"},
      {205, "REZ_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
      {206, "REZ_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE"},
      {207, "REZ_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE"},
      {208, "REZ_STATUS_DOWNLOAD_OUTPUT_DISK_FULL"},
      {209, "REZ_STATUS_DOWNLOAD_WRITE_PERMISSION"},
      {210, "REZ_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
      {211, "REZ_STATUS_DOWNLOAD_INVALID_CONFIGURATION"},
      {212, "REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED"},
      {213, "REZ_STATUS_DOWNLOAD_HTTP_INVALID_URL"},
      {214, "REZ_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR"},
      {215, "REZ_STATUS_DOWNLOAD_CANCELED"},
  };
  return names;
}

void FrameworkZozovWrapper::resetProxyModeForTesting() { ProxyModeSent().store(false); }

FrameworkZozovWrapper::FrameworkZozovWrapper(AnalyticsFacadeOptions options)
    : options_(options.withDefaults()) {
  ZozovInitialize(options_.logger, kEnvironment, nullptr, nullptr);
  if (options_.repeatSleeper) ZozovManager::getInstance()->setSleeper(options_.repeatSleeper);
  // If this leaves clientApp_ null, createAndSendEvent drops every event.
  ZozovRegisterClientApp(&clientApp_, "vivo_client", kVersion, "vivo");
  zevozo::OSVersion version;
  // When the query fails osVersion_ stays empty, and "OSVersion" is then sent with an empty value.
  // A version of 14, 2 and 0 gives "14.2.0".
  if (options_.osVersion(version)) {
    osVersion_ = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                 std::to_string(version.patch);
  }
  int bitness = 0;
  if (options_.osBitness(bitness)) osBitness_ = std::to_string(bitness);
}

// Destruction neither flushes nor stops the framework; flushAndShutdown does both.
FrameworkZozovWrapper::~FrameworkZozovWrapper() = default;

void FrameworkZozovWrapper::flushAndShutdown() {
  {
    // The flag changes under the lock that createAndSendEvent holds while it builds, so an event
    // in progress is submitted before the flush and later ones are refused. The lock is released
    // before the flush, so other callers do not wait for it. A second call returns at once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
  }
  ZozovFlush(static_cast<int>(options_.flushLimit.count()));
  ZozovShutdown();
}

void FrameworkZozovWrapper::createAndSendEvent(const std::string& name,
                                               const zzapp::ParamMap& params,
                                               const REZProgressInfo* progress, bool now) {
  // Taken before the lock, so the callback does not run while other threads wait for the facade.
  AnalyticsInputs in = options_.inputs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_ || !clientApp_) return;
  // The elevated child is told the guid; the user's process sends the user id.
  std::string user = userGuid_.empty() ? in.profile.accountId : userGuid_;
  const char* handle = nullptr;
  // On failure the event is dropped without a word to the caller, as the send methods return no
  // framework error.
  if (ZozovCreateEvent(&handle, name.c_str(), kSubCode, user.c_str(), nullptr, nullptr, nullptr) !=
      0) {
    return;
  }
  auto add = [handle](const std::string& key, const std::string& value) {
    ZozovAddEventProperty(handle, key.c_str(), value.c_str());
  };
  // Leaves the property out when its value is empty, whereas add sends it empty. An unknown
  // product code is therefore absent, but an unknown bitness arrives as "".
  auto addIfSet = [&add](const std::string& key, const std::string& value) {
    if (!value.empty()) add(key, value);
  };
  add("OS", "mac");
  addIfSet("Product_ID", in.prodCode);
  add("VIVO_Install_Mode", installMode_);
  add("VIVO_ZOV_Version", kVersion);
  addIfSet("VIVO_Version_Downloading", in.versionBeingInstalled);
  addIfSet("VIVO_Version_On_Machine", installedVersion_);
  add("OSBit", osBitness_);
  add("VIVO_OSBitness", osBitness_);
  add("zovSessionID", in.sessionId);
  add("webContext", in.contextParams);
  add("source", "ROZ");
  // A code from setCountryCode wins. Without one, the first non-empty code of the profile is
  // stored and used for later events even if the profile changes; setting an empty code brings the
  // fallback back.
  if (countryCode_.empty()) countryCode_ = in.profile.countryCode;
  addIfSet("countryCode", countryCode_);
  // The snapshot's ids come first, and the options supply the missing ones, index 0 here and index
  // 1 for the installer workflow. These callbacks run under the lock, so they must not call back
  // into this facade.
  add("zovWorkflowID", !in.workflowId.empty() ? in.workflowId : options_.workflowId(0));
  add("zovInstallerWorkflowID",
      !in.installerWorkflowId.empty() ? in.installerWorkflowId : options_.workflowId(1));
  addIfSet("Organization_IDs", in.profile.organizationIds);
  // setInstallResult has to be called before either of these two events is sent, or the event goes
  // out without the result's parameters.
  if ((name == "VIVO_BOOTSTRAP_INSTALL_FATAL_ERROR" || name == "VIVO_BOOTSTRAP_INSTALL_END") &&
      !installResultXml_.empty()) {
    std::vector<std::pair<std::string, std::string>> found;
    ReadInstallResultParams(installResultXml_, found);
    for (const auto& [key, value] : found) add(key, value);
  }
  add("OSVersion", osVersion_);
  add("OS_Lang", in.locale);
  add("edtWorkflow", in.edtWorkflow);
  for (const auto& [key, value] : params) add(key, value);
  // Only the two events that end a download carry these figures; the other senders pass null for
  // progress.
  if (progress && (name == "VIVO_BOOTSTRAP_DL_END" || name == "VIVO_BOOTSTRAP_DL_FATAL_ERROR")) {
    add("VIVO_DL_Complete_BefCancel", std::to_string(Truncated(progress->cancelShare)));
    add("VIVO_Install_Upgrade_BtnClickTime", std::to_string(progress->timeValue));
    // Multiplied before truncating, which keeps the fraction's share: 1000.5 gives 8004, while
    // truncating first would give 8000.
    add("ZEVOZO_DownloadRate", std::to_string(Truncated(progress->downloadRate * 8.0)));
    // errorDetail may be null, and a std::string must not be built from a null pointer.
    add("Error_Subcode_Download_Detail", progress->errorDetail ? progress->errorDetail : "");
  }
  // The lock is still held here, so with `now` set other threads' sends and setters wait until the
  // post is done.
  ZozovSendEvent(clientApp_, handle, now ? kSubmitNow : kSubmitQueued);
}

// Service events share the name VIVO_SERVICE and are told apart by their "eventType" property.
void FrameworkZozovWrapper::sendServiceEvent(const std::string& name) {
  zzapp::ParamMap params{{"eventType", name}};
  createAndSendEvent("VIVO_SERVICE", params, nullptr, false);
}

void FrameworkZozovWrapper::sendServiceEventWithParams(const std::string& name,
                                                       zzapp::ParamMap& params) {
  // Written into the caller's own map: it replaces an "eventType" already there and remains after
  // the call.
  params["eventType"] = name;
  createAndSendEvent("VIVO_SERVICE", params, nullptr, false);
}

void FrameworkZozovWrapper::sendDownloadStartEvent() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the event is sent, and nothing here clears it, so later end, retry and error
    // events pass the gate even if this event is dropped.
    downloadStarted_ = true;
  }
  createAndSendEvent("VIVO_BOOTSTRAP_DL_START", {}, nullptr, false);
}

void FrameworkZozovWrapper::sendDownloadEndEvent(const REZProgressInfo& info) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!downloadStarted_) return;
  }
  createAndSendEvent("VIVO_BOOTSTRAP_DL_END", {}, &info, false);
}

void FrameworkZozovWrapper::sendDownloadRetryEvent(const std::string& errorName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A retry counts only between the two starts: once sendInstallStartEvent has run, it is
    // ignored.
    if (!downloadStarted_ || installStarted_) return;
  }
  createAndSendEvent("VIVO_BOOTSTRAP_DL_RETRY", {{"Error_Code", errorName}}, nullptr, false);
}

void FrameworkZozovWrapper::sendDownloadFatalErrorEvent(const std::string& codeName,
                                                        const std::string& subCodeName,
                                                        bool cancelled,
                                                        const REZProgressInfo& info) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!downloadStarted_) return;
  }
  zzapp::ParamMap params{{"Error_Code", codeName}};
  // A subcode that is empty or names success adds nothing, so "REZ_STATUS_SUCCESS" leaves the
  // event with "Error_Code" alone.
  if (!subCodeName.empty() && subCodeName != RezStatusNames().at(0)) {
    params["Error_SubCode"] = subCodeName;
  }
  params["VIVO_ELEVATION_TIME"] = "0";
  params["VIVO_ELEVATION_ACTION"] = options_.inputs().installHelper ? "YES" : "PRE_ELEVATION";
  params["VIVO_TypeCancel"] = cancelled ? "TRUE" : "FALSE";
  // A cancel is followed by the installer's exit: the event goes out first.
  createAndSendEvent("VIVO_BOOTSTRAP_DL_FATAL_ERROR", params, &info, cancelled);
}

void FrameworkZozovWrapper::sendInstallStartEvent() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Opens the gate for the install end and fatal error events, and closes it for download
    // retries.
    installStarted_ = true;
  }
  createAndSendEvent("VIVO_BOOTSTRAP_INSTALL_START", {}, nullptr, false);
}

void FrameworkZozovWrapper::sendInstallEndEvent() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!installStarted_) return;
  }
  createAndSendEvent("VIVO_BOOTSTRAP_INSTALL_END", {}, nullptr, false);
}

void FrameworkZozovWrapper::sendInstallFatalErrorEvent(const std::string& codeNameOrStatus) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!installStarted_) return;
  }
  createAndSendEvent("VIVO_BOOTSTRAP_INSTALL_FATAL_ERROR", {{"Error_Code", codeNameOrStatus}},
                     nullptr, false);
}

void FrameworkZozovWrapper::sendProxyModeEvent() {
  // exchange returns the old value, so of several threads arriving together just one goes on to
  // send.
  if (ProxyModeSent().exchange(true)) return;
  AppLog(zevozo::kLogTrace, "ZozovWrapper",
         "Sending proxy Zozov event : eventType : zov-proxy-mode");
  sendServiceEvent("zov-proxy-mode");
}

bool FrameworkZozovWrapper::sendCarouselLoadEvent(bool start) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Start and end have separate flags, each good for one event per facade. Test and set share
    // one lock, so two callers cannot both see false. A true result means this call was the first,
    // not that the event was delivered.
    bool& sent = start ? carouselStartSent_ : carouselEndSent_;
    if (sent) return false;
    sent = true;
  }
  sendServiceEvent(start ? "zov-carousel-load-start" : "zov-carousel-load-end");
  return true;
}

void FrameworkZozovWrapper::sendDataCollectionConsentEvent(const zzapp::ParamMap& params,
                                                           bool alreadyAccepted) {
  // A copy, as the caller's map is const. The same parameters go out twice: as a service event and
  // under a consent name of their own.
  zzapp::ParamMap all = params;
  all["eventType"] = alreadyAccepted ? "zov-pii-already-accepted" : "zov-pii-notice-continue";
  createAndSendEvent("VIVO_SERVICE", all, nullptr, false);
  createAndSendEvent(alreadyAccepted ? "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED"
                                     : "DATA_COLLECTION_CONSENT_ACCEPTED ",
                     all, nullptr, false);
}

void FrameworkZozovWrapper::sendQuitClickedEvent() {
  // createAndSendEvent takes its own snapshot later, so the common fields may be slightly newer
  // than these.
  AnalyticsInputs in = options_.inputs();
  zzapp::ParamMap params;
  // On other screens the minutes and progress are left out rather than sent as zeros.
  if (in.screen == kMainScreen) {
    params["minutes-left-min"] = std::to_string(in.minutesLeftMin);
    params["minutes-left-max"] = std::to_string(in.minutesLeftMax);
    params["progress-while-quit"] = std::to_string(in.progressPercent);
  }
  if (!in.errorCodeText.empty()) params["error-code-while-quit"] = in.errorCodeText;
  if (!in.errorDetails.empty()) params["sub-error-code-while-quit"] = in.errorDetails;
  params["screen-while-quit"] = in.screenName;
  // With now at 130 and the screen opened at 100, this sends "30".
  params["screen-time-elapsed"] = std::to_string(options_.now() - in.screenStartTime);
  params["current-workflow-state"] = in.stateName;
  sendServiceEventWithParams("zov-quit-clicked", params);
}

void FrameworkZozovWrapper::setProxyCredentials(const std::string& userName,
                                                const std::string& password) {
  // Handed straight to the framework; the facade keeps no copy, so it needs no lock.
  ZozovSetProxyCredentials(userName.c_str(), password.c_str());
}

// Like the setters below, this affects only events built after it.
void FrameworkZozovWrapper::setInstallType(const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  installMode_ = type;
}
void FrameworkZozovWrapper::setInstalledVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  installedVersion_ = version;
}
// An empty guid makes events use the profile's account id again.
void FrameworkZozovWrapper::setUserGuid(const std::string& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  userGuid_ = guid;
}
void FrameworkZozovWrapper::setCountryCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  countryCode_ = code;
}
// Kept as raw text and parsed each time an ending install event is built.
void FrameworkZozovWrapper::setInstallResult(const std::string& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  installResultXml_ = result;
}

// Codes without a name come back as digits: 202 gives "REZ_STATUS_DOWNLOAD_EXTRACTION_ERROR", 6
// gives "6".
std::string FrameworkZozovWrapper::getREZStatusName(int code) {
  auto it = RezStatusNames().find(code);
  return it == RezStatusNames().end() ? std::to_string(code) : it->second;
}

std::string FrameworkZozovWrapper::getDownloadErrorName(int code) { return getREZStatusName(code); }

}  // namespace zzanalytics
