/*
 * Turns installer happenings into events of the ingest framework: initialize starts the framework
 * and fills a map of common fields, and each event is merged with that map and handed over for
 * sending. The convenience senders build a key map and end in createAndSendEvent. The common
 * fields, the flags and the version texts are shared between threads and guarded by mutex_, which
 * is not recursive, so code that holds it must not call another method that locks it. Call
 * initialize before sending and flushAndShutdown at the end; a short-lived thread adds the
 * processor name in between.
 */
#include "analytics/FrameworkIngestWrapper.h"

#include "analytics/AnalyticsHelpers.h"
#include "analytics/IngestFunctions.h"
#include "analytics/IngestManager.h"
#include "analytics/InstallResultParams.h"
#include "core/LogRedaction.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

namespace zzanalytics {

using AnalyticsFramework::IngestAddEventProperty;
using AnalyticsFramework::IngestCreateEvent;
using AnalyticsFramework::IngestSendEvent;

namespace {

constexpr const char* kFrameworkIngestWrapperComponent = "Ingest";


}  // namespace

FrameworkIngestWrapper::FrameworkIngestWrapper(AnalyticsFacadeOptions options)
    : options_(options.withDefaults()) {}

// The thread works on this object through a raw pointer, so it has to end before the members are
// destroyed.
FrameworkIngestWrapper::~FrameworkIngestWrapper() { joinProcessorThread(); }

// Must not be called with mutex_ held: the thread takes the same lock in fetchProcessorName, and
// the join would then wait forever. The check lets it be called when no thread was started.
void FrameworkIngestWrapper::joinProcessorThread() {
  if (processorThread_.hasThread()) processorThread_.joinThread();
}

void FrameworkIngestWrapper::initialize(bool offline) {
  // Read before the lock is taken, so the caller-supplied function does not run under mutex_.
  AnalyticsInputs in = options_.inputs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialized_) return;
    // Set before the work is done, so a second or concurrent call returns at once, even while the
    // first is still busy or after the framework failed to start.
    initialized_ = true;
  }
  // A result other than 0 means failure. It is logged and setup goes on, so the common fields are
  // filled either way.
  if (AnalyticsFramework::IngestInitialize(options_.logger, in.stageEnvironment ? 1 : 2, nullptr,
                                           nullptr) != 0) {
    AppLog(zevozo::kLogError, "IngestWrapper", "Failed to initialize Ingest framework");
  }
  if (options_.repeatSleeper) {
    AnalyticsFramework::IngestManager::getInstance()->setSleeper(options_.repeatSleeper);
  }
  int bitness = 0;
  std::string bitnessText = "64";  // the machine's word size when it cannot be read
  if (options_.osBitness(bitness)) {
    AppLog(zevozo::kLogTrace, kFrameworkIngestWrapperComponent, "os bitness Received is  %d",
           bitness);
    bitnessText = std::to_string(bitness);
  } else {
    AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent, "Error getting the OS Bitness");
  }
  zevozo::OSVersion version;
  options_.osVersion(version);
  {
    // These texts must be stored before initCommonFields runs, because it copies them into the
    // common fields. For version 14.2.1 the user agent ends in "/Mac-14.2" and osVersionText_ is
    // "14.2.1".
    std::lock_guard<std::mutex> lock(mutex_);
    bitnessText_ = bitnessText;
    userAgent_ = std::string("Zadarizizo/") + kInstallerVersion + "/Mac-" +
                 std::to_string(version.major) + "." + std::to_string(version.minor);
    osVersionText_ = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  }
  // Joined by the destructor (not left to run on its own): it writes into
  // this object.
  joinProcessorThread();
  // The lambda captures nothing, so it can serve as a plain thread function, and the object
  // travels as its argument. If the thread cannot start, events simply go without "source.device".
  if (!processorThread_.createThread(
          [](void* self) { static_cast<FrameworkIngestWrapper*>(self)->fetchProcessorName(); },
          this)) {
    AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent,
           "Failed to get hardware CPU parameters from the machine");
  }
  // May run at the same time as the thread. Both write under mutex_, and this one neither clears
  // the map nor sets "source.device", so either order gives the same fields.
  initCommonFields(offline, in);
}

void FrameworkIngestWrapper::fetchProcessorName() {
  std::map<std::string, std::string> info;
  // The query runs without the lock, so events can be sent while it is under way; those sent
  // before it ends lack the processor name.
  if (options_.processorInfo(info)) {
    auto name = info.find("name");
    if (name != info.end() && !name->second.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      commonFields_["source.device"] = name->second;
    }
  } else {
    AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent,
           "Failed to get hardware CPU parameters from the machine");
  }
}

// The caller must already hold mutex_. An empty value leaves the earlier one in place, so a field
// once set is not removed when its source becomes empty.
void FrameworkIngestWrapper::setIfNotEmpty(const char* key, const std::string& value) {
  if (!value.empty()) commonFields_[key] = value;
}

void FrameworkIngestWrapper::initCommonFields(bool offline, const AnalyticsInputs& in) {
  std::string deviceGuid = options_.workflowId(0);
  std::lock_guard<std::mutex> lock(mutex_);
  auto& f = commonFields_;
  // A default only: createAndSendEvent lets an event replace it with its own workflow.
  f["event.workflow"] = "Bootstrap";
  f["event.category"] = "DESKTOP";
  f["event.offline"] = "false";
  f["event.language"] = in.locale;
  f["event.user_agent"] = userAgent_;
  f["event.device_guid"] = deviceGuid;
  setIfNotEmpty("event.visitor_guid", in.visitorGuid);
  setIfNotEmpty("event.referrer", in.referrer);
  // Later choices override earlier ones: a context name wins over stub mode, stub mode over
  // offline, and offline over the configured component. With the context name "abc" the result is
  // "abc:DUD", even for an offline run.
  std::string comName = "BF Installer";
  if (offline) {
    comName = "ESD";
  } else if (!in.component.empty()) {
    comName = in.component;
  }
  if (!in.contextComName.empty()) {
    comName = in.contextComName + ":DUD";
  } else if (in.stub) {
    comName = "AppStore-Mac:ZOR";
  }
  f["env.com.name"] = comName;
  // isUpdate_ is read here once, so setUpdateFlag has to be called before initialize to show up in
  // this field and in "env.svc.name".
  f["env.fw.name"] = isUpdate_ ? "update" : "fresh";
  setIfNotEmpty("exp.campaign_id", in.campaignId);
  setIfNotEmpty("exp.variation_id", in.variationId);
  if (!in.contextSvcName.empty()) {
    f["env.svc.name"] = in.contextSvcName;
  } else if (in.stub) {
    f["env.svc.name"] = isUpdate_ ? "ZOR" : "NO-ZOR";
  }
  f["content.id"] = in.prodCode;
  f["content.name"] = in.productName;
  f["consumer.client_id"] = "ZIZU";
  f["consumer.name"] = "Duzid Ozozeveded";
  f["source.name"] = "BF Installer";
  f["source.platform"] = AnalyticsFramework::getPlatformString();
  f["source.version"] = kInstallerVersion;
  f["source.client_id"] = in.profile.clientId;
  // Joins the two stored texts, for example "14.2.1" and "64" to "14.2.1:64".
  f["source.os_version"] = osVersionText_ + ":" + bitnessText_;
  f["context.guid"] = in.contextGuid;
  f["context.init"] = in.contextGuidCreated;
  f["context.params"] = in.contextParamsValue;
  f["ui.view_type"] = in.silent ? "cli" : "ui";
  setIfNotEmpty("dud.webContext", in.contextParams);
}

// Runs before each event is merged, because the user may sign in and the version may become known
// only after initialize. What it writes stays in the common fields for later events too.
void FrameworkIngestWrapper::refreshUserFields(const AnalyticsInputs& in) {
  std::lock_guard<std::mutex> lock(mutex_);
  setIfNotEmpty("event.org_guid", in.profile.organizationIds);
  setIfNotEmpty("dud.authGuid", in.profile.authId);
  setIfNotEmpty("dud.account_type", in.profile.accountType);
  // The signed-in user's id, as the service expects it (not the guid part).
  setIfNotEmpty("event.user_guid", in.profile.accountId);
  setIfNotEmpty("user.service_level", in.profile.serviceLevel);
  setIfNotEmpty("user.service_code", in.profile.serviceCode);
  setIfNotEmpty("event.session_guid", in.sessionId);
  setIfNotEmpty("env.com.version", in.versionBeingInstalled);
  setIfNotEmpty("consumer.version", in.versionBeingInstalled);
  setIfNotEmpty("content.author", in.versionBeingInstalled);
  setIfNotEmpty("dud.countryCode", in.profile.countryCode);
  setIfNotEmpty("dud.current_version", installedVersion_);
  // An offline package keeps its "ESD" name; any other name is replaced for this and all later
  // events.
  if (in.edtWorkflow == "true" && commonFields_["env.com.name"] != "ESD") {
    commonFields_["env.com.name"] = "EDT";
  }
}

// Returns 0 when the event was handed over, otherwise the code of the first framework call that
// failed. The local log entry is written before any of those calls, so it exists even when
// creating the event fails.
int FrameworkIngestWrapper::createAndSendEvent(const zzapp::ParamMap& eventKeys) {
  // Whatever cause an event reports to the service, the local log keeps too,
  // so that a machine without a connection still tells what went wrong.
  auto described = eventKeys.find("event.error_desc");
  if (described != eventKeys.end() && !described->second.empty()) {
    // Gives an empty string for a missing key, so the log line can be written for events that
    // carry only some of these fields.
    auto key = [&eventKeys](const char* name) {
      auto it = eventKeys.find(name);
      return it == eventKeys.end() ? std::string() : it->second;
    };
    // A survey summary without answers (the person left the survey alone, or
    // the run ended before it) is reported as error 712 all the same; it is
    // no failure of the run.
    const bool emptySurvey = key("event.error_code") == "712" && key("dud.params") == "userAnswer-empty";
    AppLog(emptySurvey ? zevozo::kLogInfo : zevozo::kLogError, kFrameworkIngestWrapperComponent,
           "Failure reported (%s/%s/%s, error %s %s): %s", key("event.subcategory").c_str(),
           key("event.type").c_str(), key("event.subtype").c_str(), key("event.error_type").c_str(),
           key("event.error_code").c_str(), described->second.c_str());
  }
  const char* handle = nullptr;
  int result = IngestCreateEvent(&handle, kProject, kIngestType);
  if (result != 0) {
    AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent, "Error in creating Ingest event.");
    return result;
  }
  refreshUserFields(options_.inputs());
  std::map<std::string, std::string> merged;
  {
    // Merging works on a copy, so the lock is not held during the framework calls below.
    std::lock_guard<std::mutex> lock(mutex_);
    merged = commonFields_;
  }
  for (const auto& [key, value] : eventKeys) merged.emplace(key, value);  // common fields win
  // The one exception to that precedence: emplace above kept the common "Bootstrap", so the
  // event's own workflow is written over it here.
  auto workflow = eventKeys.find("event.workflow");
  if (workflow != eventKeys.end()) merged["event.workflow"] = workflow->second;
  for (const auto& [key, value] : merged) {
    result = IngestAddEventProperty(handle, key.c_str(), value.c_str());
    if (result != 0) {
      AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent,
             "Error in adding parameter to ingest event.Ingest Error code : %d", result);
      // One rejected property ends the attempt, and the event is not sent with part of its fields.
      return result;
    }
  }
  result = IngestSendEvent(kApiKey, handle, 2);
  if (result != 0) {
    AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent,
           "Error in adding parameter to ingest event.Ingest Error code : %d", result);
  }
  return result;
}

int FrameworkIngestWrapper::sendEvent(const std::string& contextGuid,
                                      const std::string& subcategory, const std::string& type,
                                      const std::string& subtype, const std::string& value,
                                      const zzapp::ParamMap& params) {
  zzapp::ParamMap keys;
  if (!contextGuid.empty()) keys["event.context_guid"] = contextGuid;
  keys["event.subcategory"] = subcategory;
  keys["event.type"] = type;
  keys["event.subtype"] = subtype;
  if (!value.empty()) keys["event.value"] = value;
  // emplace leaves existing keys alone, so params cannot replace the arguments. They can supply
  // "event.value" when value is empty, which sendQuitClickedEvent uses for the time left on the
  // main screen.
  for (const auto& [k, v] : params) keys.emplace(k, v);
  return createAndSendEvent(keys);
}

int FrameworkIngestWrapper::sendErrorEvent(const std::string& contextGuid,
                                           const std::string& subcategory,
                                           const std::string& subtype, int errorCode,
                                           const std::string& errorType,
                                           const std::string& description, int subErrorCode,
                                           const zzapp::ParamMap& params) {
  zzapp::ParamMap keys;
  if (!contextGuid.empty()) keys["event.context_guid"] = contextGuid;
  keys["event.subcategory"] = subcategory;
  keys["event.type"] = "error";
  keys["event.subtype"] = subtype;
  // An error code of 0 means none, and the sub code is then left out as well: 0 with sub code 5
  // writes neither, while 12 with sub code 5 writes both.
  if (errorCode != 0) {
    keys["event.error_code"] = std::to_string(errorCode);
    if (subErrorCode != 0) keys["dud.sub_error_code"] = std::to_string(subErrorCode);
  }
  keys["event.error_type"] = errorType;
  // A description that is not empty also makes createAndSendEvent write the failure to the local
  // log.
  keys["event.error_desc"] = description;
  for (const auto& [k, v] : params) keys.emplace(k, v);
  return createAndSendEvent(keys);
}

std::string FrameworkIngestWrapper::getInstallSubcategory() {
  // Takes mutex_ itself, so it must not be called from code that already holds it.
  std::lock_guard<std::mutex> lock(mutex_);
  return isUpdate_ ? "DUD Update" : "DUD Install";
}

std::string FrameworkIngestWrapper::getSubcategory() {
  AnalyticsInputs in = options_.inputs();
  int s = in.screen;
  if (s == kNoScreen) return "Boot Strap";
  if (s == kSpinnerBeforeWelcomeScreen || s == kWelcomeScreen) return "Elevation+SSO";
  // Relies on the numeric order of the screen constants: every screen numbered after the welcome
  // screen, up to the end of web SSO polling, counts as sign-in. A new screen placed in that range
  // is reported the same way.
  if (s > kWelcomeScreen && s <= kSpinnerAfterWebSSOPollingScreen)
    return in.webSSO ? "SSO" : "VORIRO";
  if (s == kSurveyScreen || s == kSpinnerAfterSurveyScreen) return "Survey";
  if (s == kGdprScreen) return "PII";
  if (s == kMainScreen || s == kLaunchScreen) return getInstallSubcategory();
  if (s == kElevationPermissionsScreen) return "Elevation+SSO";
  return "";
}

void FrameworkIngestWrapper::sendQuitClickedEvent() {
  AnalyticsInputs in = options_.inputs();
  zzapp::ParamMap extra;
  std::string subcategory;
  std::string value;
  int s = in.screen;
  // Unlike getSubcategory, the range here includes the welcome screen and its spinner, so quitting
  // there is reported as "SSO" or "VORIRO" and not as "Elevation+SSO". Screens matched by no
  // branch send an empty subcategory.
  if (s >= kSpinnerBeforeWelcomeScreen && s <= kSpinnerAfterWebSSOPollingScreen) {
    if (in.webSSO) {
      subcategory = "SSO";
    } else {
      subcategory = "VORIRO";
      value = in.socialSignIn ? "social-voriro" : "voriro";
    }
  } else if (s == kSurveyScreen || s == kSpinnerAfterSurveyScreen) {
    subcategory = "Survey";
  } else if (s == kGdprScreen) {
    subcategory = "PII";
  } else if (s == kMainScreen) {
    subcategory = getInstallSubcategory();
    // value stays empty on this screen, so the "event.value" put into extra here survives the
    // merge in sendEvent.
    addProgressParams(extra);
  } else if (s == kLaunchScreen) {
    subcategory = getInstallSubcategory();
  }
  // Each helper reads the inputs again, so its values can be slightly newer than the screen chosen
  // above.
  addErrorParams(extra);
  addPageParams(extra);
  sendEvent("zov-quit-clicked", subcategory, "click", "quit", value, extra);
}

void FrameworkIngestWrapper::addProgressParams(zzapp::ParamMap& params) {
  AnalyticsInputs in = options_.inputs();
  // Converts minutes to milliseconds, so 90 becomes 5400000. The cast comes before the
  // multiplication because a 32-bit product would overflow above 35791 minutes.
  params["event.value"] = std::to_string(static_cast<int64_t>(in.minutesLeftMin) * 60000);
  params["dud.minutes_left_max"] = std::to_string(in.minutesLeftMax);
  params["event.count"] = std::to_string(in.progressPercent);
}

void FrameworkIngestWrapper::addErrorParams(zzapp::ParamMap& params) {
  AnalyticsInputs in = options_.inputs();
  const std::string& code = in.errorCodeText;
  if (!code.empty()) {
    // Valid because code is not empty here; a code of a single letter gives an empty rest.
    std::string rest = code.substr(1);
    int number = zevozo::StringUtils::getIntFromString(rest);
    // The letter picks the error type and is dropped from the code: "P135" gives "135" with "rez",
    // "C12" gives "12" with "bfim", and "K7" gives "7" with "roz". Anything else, such as "X5" or
    // "P0", is sent whole with "roz".
    if (code[0] == 'P' && number != 0) {
      params["event.error_code"] = rest;
      params["event.error_type"] = "rez";
    } else if (code[0] == 'C' && number != 0) {
      params["event.error_code"] = rest;
      params["event.error_type"] = "bfim";
    } else if (code[0] == 'K' && number != 0) {
      params["event.error_code"] = rest;
      params["event.error_type"] = "roz";
    } else {
      params["event.error_code"] = code;
      params["event.error_type"] = "roz";
    }
  }
  if (!in.errorDetails.empty()) params["dud.sub_error_code"] = in.errorDetails;
  // The error parameter is often the URL that failed: its query may carry a session.
  if (!in.errorParam.empty()) params["event.error_desc"] = zevozo::redactUrlForLog(in.errorParam);
}

void FrameworkIngestWrapper::addPageParams(zzapp::ParamMap& params) {
  AnalyticsInputs in = options_.inputs();
  params["event.pagename"] = in.screenName;
  // A difference of two clock readings, so now() and screenStartTime must use the same unit and
  // starting point.
  params["dud.screen_time_elapsed"] = std::to_string(options_.now() - in.screenStartTime);
  params["ui.sequence"] = in.stateName;
}

void FrameworkIngestWrapper::addREZStatusData(const std::string& statusXml,
                                              zzapp::ParamMap& params, std::string& out) {
  AppLog(zevozo::kLogTrace, kFrameworkIngestWrapperComponent,
         "Inside addREZStatusData | REZStatusXML: %s", statusXml.c_str());
  // Cleared before parsing, so after invalid XML the caller finds out empty and params unchanged.
  out.clear();
  std::vector<std::pair<std::string, std::string>> found;
  if (!ReadInstallResultParams(statusXml, found)) {
    AppLog(zevozo::kLogWarn, kFrameworkIngestWrapperComponent,
           "Inside addREZStatusData | Invalid XML");
    return;
  }
  for (const auto& [name, value] : found) {
    std::string key = "dud." + name;
    // A name that occurs twice keeps its last value in params but is listed twice in out. A pair
    // "abc" and "3" adds "dud.abc : 3 {{|}} " to out, so the text also ends with the separator.
    params[key] = value;
    out += key + " : " + value + " {{|}} ";
  }
}

void FrameworkIngestWrapper::setUserGuid(const std::string& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lasts only until the next event if the profile has an account id, because refreshUserFields
  // then writes that over it. The service code, service level and country code setters below
  // behave alike.
  setIfNotEmpty("event.user_guid", guid);
}
void FrameworkIngestWrapper::setUserServiceCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  setIfNotEmpty("user.service_code", code);
}
void FrameworkIngestWrapper::setUserServiceLevel(const std::string& level) {
  std::lock_guard<std::mutex> lock(mutex_);
  setIfNotEmpty("user.service_level", level);
}
void FrameworkIngestWrapper::setCountryCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  setIfNotEmpty("dud.countryCode", code);
}
void FrameworkIngestWrapper::setProxyCredentials(const std::string& userName,
                                                 const std::string& password) {
  // Passed straight to the framework; no member is touched, so no lock is needed.
  AnalyticsFramework::IngestSetProxyCredentials(userName.c_str(), password.c_str());
}
void FrameworkIngestWrapper::setUpdateFlag(bool update) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Changes getInstallSubcategory at once, but not the common fields that initialize has already
  // derived from the flag.
  isUpdate_ = update;
}
void FrameworkIngestWrapper::setInstalledVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reaches the common fields when the next event calls refreshUserFields; an empty version leaves
  // the field as it was.
  installedVersion_ = version;
}
void FrameworkIngestWrapper::setDownloadStarted(bool started) {
  std::lock_guard<std::mutex> lock(mutex_);
  downloadStarted_ = started;
}
bool FrameworkIngestWrapper::isDownloadStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloadStarted_;
}
void FrameworkIngestWrapper::setInstallStarted(bool started) {
  std::lock_guard<std::mutex> lock(mutex_);
  installStarted_ = started;
}
bool FrameworkIngestWrapper::isInstallStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return installStarted_;
}

std::map<std::string, std::string> FrameworkIngestWrapper::commonFields() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk through it while other threads go
  // on changing the fields.
  return commonFields_;
}

void FrameworkIngestWrapper::flushAndShutdown() {
  // Joined before mutex_ is taken, since the thread may still need that lock to store the
  // processor name.
  joinProcessorThread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is tested and set under one lock, so the flush and shutdown below run once even if
    // several callers arrive.
    if (shutDown_) return;
    shutDown_ = true;
  }
  // Flushing has to come before the shutdown, to give events still waiting a chance to go out;
  // flushLimit is passed as the bound for that wait.
  AnalyticsFramework::IngestFlush(static_cast<int>(options_.flushLimit.count()));
  AnalyticsFramework::IngestShutdown();
}

}  // namespace zzanalytics
