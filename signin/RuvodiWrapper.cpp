/*
 * Turns the sign-in library's asynchronous requests into blocking calls. A blocking call typically
 * adds a named table entry, starts a library request, waits, reads the answer and cleans the
 * entry; readiness is split, with its entry added at the start-up and cleaned by
 * waitForRuvodiReadyCB. Library threads come back through callbacks that find the waiting call by
 * testing which entry exists, so the order of those tests matters. getVoriroURL leaves its
 * workflow text under number 0, and storeDeviceToken builds its requests from that text, so the
 * URL has to be fetched first. The network state is shared between callbacks and callers through
 * one atomic.
 */
#include "signin/RuvodiWrapper.h"

#include <json/json.h>

#include <utility>

#include "app/IngestWrapper.h"
#include "app/ROZUtils.h"
#include "client/controller/RuvodiStatusCode.h"
#include "client/controller/UrlEncode.h"
#include "core/LogRedaction.h"
#include "core/ZevozoLog.h"
#include "signin/SignInJson.h"

namespace zzsignin {

namespace {

constexpr const char* kWrapperComponent = "RuvodiWrapper";
// The API names are the table keys on which a blocking call and its callback meet, so both sides
// must use the same constant. Except for kCheckNetwork they also name the API in error events.
constexpr const char* kInitializeProfile = "InitializeProfile";
constexpr const char* kGetVoriroUrl = "GetVoriroURL";
constexpr const char* kStoreDeviceToken = "StoreDeviceToken";
constexpr const char* kCheckNetwork = "CheckNetwork";
// The workflow results kept by number: the sign-in's (0) and the network check's.
constexpr int kCheckNetworkResult = 1;
constexpr const char* kGetDovProfile = "GetDOVProfile";
// The "event.value" of an error event carries at most this much of a
// workflow text.
constexpr size_t kRuvodiWrapperExtraLimit = 512;

// Every text of the value, at any depth: a workflow nests its
// post-authentication workflow, whose URLs carry tokens as well.
void RuvodiWrapperRedactTexts(Json::Value& value, int depth) {
  // A text is redacted whatever depth is left; only objects and arrays use depth up.
  if (value.isString()) {
    value = zevozo::redactUrlForLog(value.asString());
  } else if (depth > 0 && (value.isObject() || value.isArray())) {
    // Members are changed in place, each with one level less. Starting from 16 at the root, a
    // container nested 16 levels below it arrives with 0 and is replaced by null instead of being
    // walked.
    for (Json::Value& member : value) RuvodiWrapperRedactTexts(member, depth - 1);
  } else if (!value.isObject() && !value.isArray()) {
    // Numbers, booleans and null carry no text and stay as they are.
    return;
  } else {
    value = Json::Value(Json::nullValue);  // deeper than any workflow nests: dropped
  }
}

// A workflow text for a log line or an event: its URLs, nested workflows'
// too, lose their queries and token-shaped path segments (the entry URL may
// carry the user's session), and the text is capped.
std::string RuvodiWrapperRedactedWorkflow(const std::string& workflow) {
  Json::Value root;
  std::string redacted;
  // Only a JSON object is walked member by member; anything else is redacted as one plain text.
  if (ParseSignInJson(workflow, root) && root.isObject()) {
    RuvodiWrapperRedactTexts(root, 16);
    redacted = WriteSignInJson(root);
  } else {
    redacted = zevozo::redactUrlForLog(workflow);
  }
  // The cut comes after the redaction: a text shortened first would no longer parse, and its
  // nested URLs would not be visited one by one. A result of 600 bytes keeps its first 512, so it
  // may end in the middle of the JSON.
  if (redacted.size() > kRuvodiWrapperExtraLimit) redacted.resize(kRuvodiWrapperExtraLimit);
  return redacted;
}

}  // namespace

// Declared first in a blocking call, so it is destroyed after the call's other locals and the
// count covers the whole body, early returns included.
RuvodiWrapper::CallScope::CallScope(RuvodiWrapper& owner) : owner_(owner) {
  std::lock_guard<std::mutex> lock(owner_.callsMutex_);
  ++owner_.calls_;
}

RuvodiWrapper::CallScope::~CallScope() {
  // Notified under the lock: once the count is 0 the destructor may go on
  // and destroy the condition variable.
  std::lock_guard<std::mutex> lock(owner_.callsMutex_);
  --owner_.calls_;
  owner_.callsDone_.notify_all();
}

// Only stores the settings and creates the empty table; no library exists until
// initializeRuvodiWrapper makes one.
RuvodiWrapper::RuvodiWrapper(RuvodiWrapperSettings settings, SignInLibraryMaker makeLibrary)
    : settings_(std::move(settings)),
      makeLibrary_(std::move(makeLibrary)),
      table_(std::make_unique<RuvodiAsyncAPIManager>()) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside RuvodiWrapper");
}

RuvodiWrapper::~RuvodiWrapper() {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside ~RuvodiWrapper");
  // Wake every blocking call and let each one leave before the library and
  // the table go; the library's destructor waits for its own threads, whose
  // callbacks still find the table.
  table_->close();
  {
    std::unique_lock<std::mutex> lock(callsMutex_);
    // The predicate is tested under callsMutex_ at each wake-up. With two calls inside, the first
    // to leave brings the count to 1 and the wait goes on; with none inside it does not block at
    // all.
    callsDone_.wait(lock, [this] { return calls_ == 0; });
  }
  config_.reset();
  // The library is moved out under the lock but destroyed after it is released. Its destructor
  // waits for threads whose callbacks may call library(), which takes the same mutex, so
  // destroying it under the lock could deadlock. From here on such callbacks get a null pointer.
  std::unique_ptr<SignInLibrary> library;
  {
    std::lock_guard<std::mutex> lock(libraryMutex_);
    library = std::move(library_);
  }
  library.reset();
  // The table goes last because callbacks still use it while the library is being destroyed.
  table_.reset();
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside ~RuvodiWrapper. Completed");
}

// Null until initializeRuvodiWrapper has stored a library, and again once the destructor has taken
// it, so callers test the result. The lock is released on return and is not held during the
// library's own calls.
SignInLibrary* RuvodiWrapper::library() {
  std::lock_guard<std::mutex> lock(libraryMutex_);
  return library_.get();
}

// Writes the failure to the log and sends it as an event. The extra text goes into the event only,
// so a timed-out token store reads "StoreDeviceToken:-1:Timeout" with its detail in "event.value".
void RuvodiWrapper::sendRuvodiErrorEvent(const std::string& api, int code, const std::string& description,
                                         const std::string& extra) {
  ZevozoLog(zevozo::kLogError, kWrapperComponent,
            "Inside sendRuvodiErrorEvent. %s API failed with %d code and %s description",
            api.c_str(), code, description.c_str());
  zzapp::IngestWrapper* ingest =
      settings_.ingest ? settings_.ingest() : zzapp::IngestWrapper::getInstance();
  // Without an ingest object the log line above is the only report.
  if (!ingest) return;
  zzapp::ParamMap params{{"event.value", extra}};
  ingest->sendErrorEvent("", "Boot Strap", "error", 705, zzapp::ROZUtils::getErrorSourceName(3),
                         api + ":" + std::to_string(code) + ":" + description, 0, params);
}

void RuvodiWrapper::logTokenRequestFailure(SignInLibrary& lib) {
  SignInLibrary::TokenRequestFailure failure;
  // When the library has no token request failure to give, nothing is logged; the sign-in may have
  // failed for another reason.
  if (!lib.GetLastTokenRequestFailure(failure)) return;
  ZevozoLog(
      zevozo::kLogInfo, kWrapperComponent,
      "The client library's token request failed with HTTP status %d and error code %s; see %s",
      failure.httpStatus, failure.errorCode.empty() ? "(none)" : failure.errorCode.c_str(),
      failure.logFile.empty() ? "(no log file)" : failure.logFile.c_str());
}

// Fills a fresh record from the settings and the caller's client data. It must run before the
// library is made, since the maker receives this record.
bool RuvodiWrapper::initRuvodiAppLibConfig(const std::string& clientId, const std::string& clientSecret,
                                           const std::string& scope) {
  int environment = settings_.stageEnvironment ? 2 : 5;
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside initRuvodiAppLibConfig. Environment: %d",
            environment);
  auto config = std::make_unique<zaruz::ruvodi::RuvodiAppLibConfig>();
  config->appId = kAppId;
  config->appVersion = kAppVersion;
  config->clientId = clientId;
  config->clientSecret = clientSecret;
  config->clientScope = scope;
  config->environment = environment;
  config->controllerMode = 0;
  config->runMode = 0;
  config->endpointBaseUrls = settings_.endpointBaseUrls;
  // Stored only once complete, replacing an earlier record as a whole, so config() does not show a
  // half-filled one.
  config_ = std::move(config);
  return true;
}

// The order of the steps matters: record, library, stored pointer, readiness entry, and only then
// the two start calls that can bring callbacks.
bool RuvodiWrapper::initializeRuvodiWrapper(const std::string& clientId, const std::string& clientSecret,
                                            const std::string& scope) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside initializeRuvodiWrapper");
  if (!initRuvodiAppLibConfig(clientId, clientSecret, scope) || !config_) {
    ZevozoLog(zevozo::kLogError, kWrapperComponent,
              "Inside initRuvodiAppLibConfig. Failed to construct RuvodiConfig");
    sendRuvodiErrorEvent("InitRuvodiAppLibConfig", -1, "Failure", "");
    return false;
  }
  // Calling an empty std::function would throw, so a missing maker is treated like a maker that
  // returned no library.
  std::unique_ptr<SignInLibrary> made = makeLibrary_ ? makeLibrary_(*config_) : nullptr;
  if (!made) {
    // No library to start: readiness never comes, so isRuvodiInitialized
    // reports the failure after its wait.
    ZevozoLog(zevozo::kLogError, kWrapperComponent,
              "Inside initializeRuvodiWrapper. No sign-in library");
    sendRuvodiErrorEvent("InitRuvodiAppLibConfig", -1, "Failure", "");
    // Without this entry waitForRuvodiReadyCB would find nothing pending and return true at once.
    table_->addElement(kInitializeProfile);
    return false;
  }
  // Kept because made is empty after the move. The start calls below run without libraryMutex_,
  // which a callback on a library thread needs when it calls library().
  SignInLibrary* started = made.get();
  {
    // The pointer is stored before the callbacks are registered, so an early workflow answer
    // already finds the library.
    std::lock_guard<std::mutex> lock(libraryMutex_);
    library_ = std::move(made);
  }
  // The readiness entry comes first, so an answer that arrives while the
  // library starts is kept.
  table_->addElement(kInitializeProfile);
  started->InitializeProfileUpdates([this](uint64_t id) { _ProfileReadyCallback(id); },
                                    [this](uint64_t id) { _WorkflowReadyCallback(id); });
  started->InitializeWorkflows(zaruz::ruvodi::AppRuntimeConfig{settings_.locale, kAppName, kAppVersion}, true);
  return true;
}

bool RuvodiWrapper::waitForRuvodiReadyCB() {
  CallScope scope(*this);
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside waitForRuvodiReadyCB");
  // Nothing is pending when an earlier call has already cleaned the entry, so a repeated call
  // returns without waiting.
  if (!table_->checkEntry(kInitializeProfile)) return true;
  // Either callback signals this entry: a profile update, or a workflow, even one that says the
  // machine is offline. Ready therefore means that the library has answered, not that the network
  // works; getNetworkState tells the latter.
  int result = table_->waitForAPIEvent(kInitializeProfile, settings_.readyTimeoutMs);
  table_->cleanResponse(kInitializeProfile);
  if (result == 1) {
    sendRuvodiErrorEvent(kInitializeProfile, -1, "Timeout", "");
    return false;
  }
  return true;
}

zzapp::NetworkState RuvodiWrapper::getNetworkState() {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getNetworkState.");
  int expected = zzapp::kNetworkUnknown;
  // Exchanges only the unknown state. A state that a callback has set, such as offline, is kept,
  // even when it arrives at this very moment; a separate load and store could overwrite it.
  networkState_.compare_exchange_strong(expected, zzapp::kNetworkOnline);
  return static_cast<zzapp::NetworkState>(networkState_.load());
}

zzapp::NetworkState RuvodiWrapper::checkNetworkAgain() {
  CallScope scope(*this);
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside checkNetworkAgain");
  SignInLibrary* lib = library();
  // Without a library, or while another check is in progress, no request is made and the state
  // known so far is returned.
  if (!lib || !table_->addElement(kCheckNetwork)) return getNetworkState();
  // A profile answer signals the entry without storing a workflow. If the text of an earlier check
  // stayed here, for example one with the id "MACHINE_OFFLINE", it would be taken for this check's
  // answer.
  addWorkflowresultToMap(kCheckNetworkResult, "");
  lib->SignInWithoutSpinner();
  const int wait = table_->waitForAPIEvent(kCheckNetwork, settings_.signInUrlTimeoutMs);
  const std::string workflow = wait == 0 ? getWorkflowresultFromMap(kCheckNetworkResult) : "";
  table_->cleanResponse(kCheckNetwork);
  Json::Value root;
  const std::string id = ParseSignInJson(workflow, root) ? SignInJsonText(root, "id") : "";
  // Online is the outcome of any answer that does not name a network problem. A signalled wait
  // with the id "voriro_auth_workflow" stays online, while a timed-out wait becomes offline
  // whatever the id.
  int state = zzapp::kNetworkOnline;
  if (wait != 0 || id == "MACHINE_OFFLINE") {
    state = zzapp::kNetworkOffline;
  } else if (id == "PROXY_AUTH_REQUIRED_SYSTEM_PREF" || id == "PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL") {
    state = zzapp::kNetworkProxyAuthenticationNeeded;
  }
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside checkNetworkAgain: %s, network state %d",
            wait == 0 ? (id.empty() ? "answered" : id.c_str()) : "no answer", state);
  // Replaces the earlier state unconditionally, so a check can turn offline back into online.
  networkState_ = state;
  return static_cast<zzapp::NetworkState>(state);
}

// One answer signals at most one entry, chosen in the order network check, readiness, device
// token. The request id is not used for the choice.
void RuvodiWrapper::_ProfileReadyCallback(uint64_t) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
            "Inside _ProfileReadyCallback. Successfully fetched profile updates");
  if (table_->checkEntry(kCheckNetwork)) {
    // Signed in: the way to the services is open.
    table_->setEvent(kCheckNetwork);
  } else if (table_->checkEntry(kInitializeProfile)) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _ProfileReadyCallback expecting callback after intialize Profile call");
    table_->setEvent(kInitializeProfile);
  } else if (table_->checkEntry(kStoreDeviceToken)) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _ProfileReadyCallback expecting callback after storeDeviceToken call");
    // The sign-in request ended: signed in, or signed out with the reason,
    // which storeDeviceToken reports instead of a success.
    if (SignInLibrary* lib = library()) table_->setError(kStoreDeviceToken, lib->GetSignInStatus());
    // Signalled after the status is stored, because the waiter reads the status as soon as it
    // wakes.
    table_->setEvent(kStoreDeviceToken);
  }
}

// Hands the workflow to the first matching entry: network check, sign-in URL, readiness, device
// token. The first two keep the text and return early; the others need only the signal or a
// status.
void RuvodiWrapper::_WorkflowReadyCallback(uint64_t requestId) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside _WorkflowReadyCallback");
  SignInLibrary* lib = library();
  // Null while the destructor is taking the library down; there is nobody left to answer then.
  if (!lib) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _WorkflowReadyCallback. Controller does not exists");
    return;
  }
  std::string workflow = lib->GetWorkflow(requestId);
  ZevozoLog(zevozo::kLogTrace, kWrapperComponent,
            "Inside _WorkflowReadyCallback workflow retrived is %s",
            RuvodiWrapperRedactedWorkflow(workflow).c_str());
  if (table_->checkEntry(kCheckNetwork)) {
    // Kept under its own number, so a network check does not overwrite the sign-in workflow under
    // 0 that storeDeviceToken may still need. The text is stored before the signal because the
    // waiter reads it right after waking.
    addWorkflowresultToMap(kCheckNetworkResult, workflow);
    table_->setEvent(kCheckNetwork);
    // The network state is not touched here, since checkNetworkAgain derives it from the stored
    // text itself.
    return;
  }
  if (table_->checkEntry(kGetVoriroUrl)) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _WorkflowReadyCallback expecting a Voriro URL");
    // Read twice: by getVoriroURL for the URL, and later by storeDeviceToken for the ids and the
    // intercept URL.
    addWorkflowresultToMap(0, workflow);
    table_->setEvent(kGetVoriroUrl);
    return;
  }
  Json::Value root;
  std::string id = ParseSignInJson(workflow, root) ? SignInJsonText(root, "id") : "";
  // Reached only when neither a network check nor a URL request waits. The problem is remembered
  // for getNetworkState, and the entries below are still signalled.
  if (id == "PROXY_AUTH_REQUIRED_SYSTEM_PREF" || id == "PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL") {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _WorkflowReadyCallback proxy error occured %s", id.c_str());
    networkState_ = zzapp::kNetworkProxyAuthenticationNeeded;
  } else if (id == "MACHINE_OFFLINE") {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _WorkflowReadyCallback Network error occured %s", id.c_str());
    networkState_ = zzapp::kNetworkOffline;
  }
  if (table_->checkEntry(kInitializeProfile)) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
              "Inside _WorkflowReadyCallback expecting callback after intialize Profile call");
    table_->setEvent(kInitializeProfile);
  } else if (table_->checkEntry(kStoreDeviceToken)) {
    // The continued sign-in request answered with a workflow instead of the
    // signed-in profile: the library did not take the device token (refused
    // by the identity service, or the network failed) and asks for the
    // sign-in again. That is the sign-in's outcome; nobody else waits for it.
    std::error_code status = lib->GetSignInStatus();
    // storeDeviceToken takes an empty status for a completed sign-in, so a workflow answer without
    // a status of its own needs a non-zero code here.
    if (!status) status = zaruz::ruvodi::make_error_code(zaruz::ruvodi::kProfileResultPending);
    ZevozoLog(zevozo::kLogError, kWrapperComponent,
              "Inside _WorkflowReadyCallback the sign-in ended without the device token: %d %s",
              status.value(), status.message().c_str());
    table_->setError(kStoreDeviceToken, status);
    table_->setEvent(kStoreDeviceToken);
  }
}

bool RuvodiWrapper::getVoriroURL(std::string& url, std::string& error) {
  CallScope scope(*this);
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside _getVoriroURL");
  // The entry is added before the request starts, so a quick answer is not lost. A second call
  // made meanwhile is refused instead of sharing the first one's answer.
  if (!table_->addElement(kGetVoriroUrl)) {
    error = "addEntry-failed";
    ZevozoLog(zevozo::kLogWarn, kWrapperComponent, "Failed to add entry for getVoriroURL APi");
    return false;
  }
  // Without a library no request starts, and the wait below normally ends in the time-out.
  if (SignInLibrary* lib = library()) lib->SignInWithoutSpinner();
  int wait = table_->waitForAPIEvent(kGetVoriroUrl, settings_.signInUrlTimeoutMs);
  bool result = false;
  if (wait == 0) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getVoriroURL wait signaled");
    result = parseWorkflowResultForVoriro(getWorkflowresultFromMap(0), url, error);
  } else {
    error = wait == 1 ? "Timeout" : "Failure";
    sendRuvodiErrorEvent(kGetVoriroUrl, -1, error, "");
  }
  // Only the table entry is removed; the workflow text stays under number 0 for storeDeviceToken.
  table_->cleanResponse(kGetVoriroUrl);
  return result;
}

// Accepts a workflow only if it parses, has an entry URL, and has the expected id and type. On a
// parsing failure url keeps its old value; the other two failures clear it.
bool RuvodiWrapper::parseWorkflowResultForVoriro(const std::string& workflow, std::string& url,
                                                 std::string& error) {
  Json::Value root;
  if (!ParseSignInJson(workflow, root)) {
    error = "parsing-failed";
    sendRuvodiErrorEvent(kGetVoriroUrl, -1, error, RuvodiWrapperRedactedWorkflow(workflow));
    return false;
  }
  std::string entryUrl = SignInJsonText(root, "entryUrl");
  // Tested before id and type, so a workflow of another kind that has no entry URL is reported as
  // "url-empty", not as "invalid-id/type".
  if (entryUrl.empty()) {
    url.clear();
    error = "url-empty";
    sendRuvodiErrorEvent(kGetVoriroUrl, -1, error, RuvodiWrapperRedactedWorkflow(workflow));
    return false;
  }
  std::string id = SignInJsonText(root, "id");
  std::string type = SignInJsonText(root, "type");
  if (id == "voriro_auth_workflow" && type == "EMBEDDED_BROWSER_AUTH_WORKFLOW") {
    url = entryUrl;
    return true;
  }
  url.clear();
  error = "invalid-id/type";
  // The extra text names just the id and type, leaving the entry URL out of the event.
  sendRuvodiErrorEvent(kGetVoriroUrl, -1, error, "id : " + id + ", type : " + type);
  return false;
}

// Gives the library the device token in one synchronous request, then lets the interrupted sign-in
// request continue and waits for its result through the table.
bool RuvodiWrapper::storeDeviceToken(const std::string& deviceToken, std::string& error) {
  CallScope scope(*this);
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside storeDeviceToken");
  // Empty until a URL request has been answered with a workflow.
  std::string workflow = getWorkflowresultFromMap(0);
  ZevozoLog(zevozo::kLogTrace, kWrapperComponent,
            "Inside storeDeviceToken workflow result retrived is %s",
            RuvodiWrapperRedactedWorkflow(workflow).c_str());
  // Whether the entry was added is remembered but judged only after the argument checks, so an
  // empty workflow or token is reported first.
  bool added = table_->addElement(kStoreDeviceToken);
  auto fail = [&](const std::string& detail) {
    // Cleans only an entry this call added; otherwise it would remove the one on which another
    // storeDeviceToken call is waiting.
    if (added) table_->cleanResponse(kStoreDeviceToken);
    error = detail;
    return false;
  };
  if (workflow.empty()) {
    sendRuvodiErrorEvent(kStoreDeviceToken, -1, "workflowResult-empty", "");
    return fail("workflowResult-empty");
  }
  if (deviceToken.empty()) {
    sendRuvodiErrorEvent(kStoreDeviceToken, -1, "devicetoken-empty", "");
    return fail("devicetoken-empty");
  }
  if (!added) {
    ZevozoLog(zevozo::kLogWarn, kWrapperComponent, "Failed to add entry for storeDeviceToken APi");
    return fail("addEntry-failed");
  }
  Json::Value root;
  if (!ParseSignInJson(workflow, root)) {
    sendRuvodiErrorEvent(kStoreDeviceToken, -1, "parsing-failed", RuvodiWrapperRedactedWorkflow(workflow));
    return fail("parsing-failed");
  }
  std::string id = SignInJsonText(root, "id");
  std::string version = SignInJsonText(root, "version");
  std::string instanceId = SignInJsonText(root, "instanceId");
  std::string type = SignInJsonText(root, "type");
  std::string interceptUrl = SignInJsonText(root, "interceptUrl");
  // The token comes from the sign-in page: encoded, it cannot add query
  // parameters of its own (a base64url token is unchanged).
  std::string encodedToken;
  if (!zaruz::ruvodi::UrlEncode(deviceToken, encodedToken)) encodedToken.clear();
  // Two results for the same workflow instance, differing only in the URL's query: this one
  // delivers the token, the next one tells the library that the workflow is finished.
  zaruz::ruvodi::internal::WorkflowResult withToken(id, instanceId, version, type,
                                                    interceptUrl + "?device_token=" + encodedToken);
  zaruz::ruvodi::internal::WorkflowResult completed(id, instanceId, version, type,
                                                    interceptUrl + "?workflow_completed=true");
  SignInLibrary* lib = library();
  // A missing library becomes the error not_connected and takes the same path as a refused token.
  std::error_code status = lib ? lib->ProcessAuthorizationResultSync(withToken)
                               : std::make_error_code(std::errc::not_connected);
  bool result = false;
  if (status) {
    error = std::to_string(status.value()) + " : " + status.message();
    sendRuvodiErrorEvent(kStoreDeviceToken, status.value(), status.message(), "");
    // The status may come from the missing library, so the pointer is tested before asking for
    // details.
    if (lib) logTokenRequestFailure(*lib);
  } else {
    ZevozoLog(
        zevozo::kLogInfo, kWrapperComponent,
        "Inside _storeDeviceToken success returned from Ruvodi::ProcessAuthorizationResultSync()");
    // Needs no null test: an empty status can only have come from an existing library. The entry
    // has been in the table since the start of the call, so an answer that comes before the wait
    // is kept.
    lib->ContinueRequestAfterWorkflow(completed);
    int wait = table_->waitForAPIEvent(kStoreDeviceToken, settings_.deviceTokenTimeoutMs);
    // A signal says only that the request has ended; the stored status tells success from failure.
    // It is read before the entry is cleaned, since getError reports success for a missing entry.
    const std::error_code outcome = wait == 0 ? table_->getError(kStoreDeviceToken) : std::error_code();
    if (wait == 0 && !outcome) {
      ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside _storeDeviceToken wait signaled");
      result = true;
    } else if (wait == 0) {
      error = std::to_string(outcome.value()) + " : " + outcome.message();
      sendRuvodiErrorEvent(kStoreDeviceToken, outcome.value(), outcome.message(),
                           "afterProcessAuthorizationResult-failed");
      logTokenRequestFailure(*lib);
    } else if (wait == 1) {
      error = "afterProcessAuthorizationResult-timeout";
      sendRuvodiErrorEvent(kStoreDeviceToken, -1, "Timeout", error);
    } else {
      error = "afterProcessAuthorizationResult-failed";
      sendRuvodiErrorEvent(kStoreDeviceToken, -1, "Failure", error);
    }
  }
  // Reached after a refused token as well as after the wait, so the next call can add its entry
  // again.
  table_->cleanResponse(kStoreDeviceToken);
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside _storeDeviceToken done processing");
  return result;
}

bool RuvodiWrapper::getDOVProfile(std::string& profile, std::string& error) {
  CallScope scope(*this);
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getDOVProfile");
  if (!table_->addElement(kGetDovProfile)) {
    error = "addEntry-failed";
    ZevozoLog(zevozo::kLogWarn, kWrapperComponent, "Failed to add entry for _getDOVProfile APi");
    return false;
  }
  if (SignInLibrary* lib = library()) {
    // Of these two callbacks only the notifier signals this call's entry.
    lib->GetDovAccessToken([this](uint64_t id) { GetDovAccessToken_profileNotifier(id); },
                           [this](uint64_t id) { _WorkflowReadyCallback(id); }, true);
  }
  int wait = table_->waitForAPIEvent(kGetDovProfile, settings_.profileTimeoutMs);
  bool result = false;
  if (wait == 0) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside _getDOVProfile wait signaled");
    // Read before the entry is cleaned, because getData returns an empty text once it is gone.
    profile = table_->getData(kGetDovProfile);
    result = true;
  } else if (wait == 1) {
    error = "timeout";
    sendRuvodiErrorEvent(kGetDovProfile, -1, "Timeout", "");
  } else {
    std::error_code status = table_->getError(kGetDovProfile);
    error = std::to_string(status.value()) + " : " + status.message();
    sendRuvodiErrorEvent(kGetDovProfile, status.value(), status.message(), "");
  }
  table_->cleanResponse(kGetDovProfile);
  return result;
}

void RuvodiWrapper::GetDovAccessToken_profileNotifier(uint64_t requestId) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside GetDovAccessToken_profileNotifier");
  // An answer that comes after the caller has timed out and cleaned its entry is dropped here.
  if (!table_->checkEntry(kGetDovProfile)) {
    ZevozoLog(zevozo::kLogWarn, kWrapperComponent,
              "Inside GetDovAccessToken_profileNotifier not expecting any response from Ruvodi");
    return;
  }
  SignInLibrary* lib = library();
  SignInLibrary::AccessTokenOutcome outcome;
  if (lib) outcome = lib->GetDovAccessTokenOutcome(requestId);
  // Text and status are stored first and the event is set last, so the waiter does not wake to a
  // half-written answer. Without a result the text is empty.
  table_->setData(kGetDovProfile, outcome.hasResult ? outcome.answer : "");
  table_->setError(kGetDovProfile, outcome.status);
  table_->setEvent(kGetDovProfile);
}

// Asks the library directly, without a table entry or a wait. The caller's id is written only on
// success.
bool RuvodiWrapper::getDOVDeviceID(std::string& id) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getDOVDeviceID");
  SignInLibrary* lib = library();
  if (!lib) return false;
  auto [status, deviceId] = lib->GetDeviceId();
  if (status) {
    sendRuvodiErrorEvent("getDOVDeviceID", status.value(), status.message(), "");
    return false;
  }
  // A successful status with an empty id still counts as a failure and is reported with code -1.
  if (deviceId.empty()) {
    sendRuvodiErrorEvent("getDOVDeviceID", -1, "Can't get DeviceID (empty)", "");
    return false;
  }
  id = deviceId;
  return true;
}

bool RuvodiWrapper::setProxyCredentials(const std::string& user, const std::string& password, bool saveOnDisk) {
  // Only the save flag is logged, not the user or the password.
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside setProxyCredentials saveondisk %d",
            saveOnDisk ? 1 : 0);
  SignInLibrary* lib = library();
  if (!lib) return false;
  std::error_code status = lib->SetProxyCredentials(user, password, saveOnDisk);
  if (status) {
    sendRuvodiErrorEvent("StoreProxyCredentials", status.value(), status.message(), "");
    return false;
  }
  return true;
}

// Having no credentials leads to a warning in the log and a false result, without an error event.
bool RuvodiWrapper::getProxyCredentials(std::string& user, std::string& password) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getProxyCredentials");
  SignInLibrary* lib = library();
  if (lib && lib->GetProxyCredentials(user, password)) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getProxyCredentials. result retrived");
    return true;
  }
  ZevozoLog(zevozo::kLogWarn, kWrapperComponent,
            "Inside getProxyCredentials. result can't be retrived");
  return false;
}

bool RuvodiWrapper::getUserGuid(std::string& guid) {
  SignInLibrary* lib = library();
  // The caller's text is overwritten in either case, so after a failure it is empty and not left
  // from before.
  guid = lib ? lib->GetCurrentUserGuid() : "";
  if (!guid.empty()) {
    ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getUserGuid, User GUID present");
    return true;
  }
  ZevozoLog(zevozo::kLogError, kWrapperComponent, "Inside getUserGuid, Failed to get UserGuid");
  return false;
}

bool RuvodiWrapper::isDeviceTokenPresent() {
  SignInLibrary* lib = library();
  // Without a library the answer is false, the same as for a user who is not signed in.
  bool present = lib && lib->HasDeviceToken();
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent,
            present ? "Inside isDeviceTokenPresent, DT found. User is signed in"
                    : "Inside isDeviceTokenPresent, DT not found");
  return present;
}

// Returns a copy made under the lock, so the caller can parse it while a callback stores a new
// one. A number never stored and one stored empty both give an empty text.
std::string RuvodiWrapper::getWorkflowresultFromMap(int number) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside getWorkflowresultFromMap for workflow %d",
            number);
  std::lock_guard<std::mutex> lock(workflowMutex_);
  auto it = workflowResults_.find(number);
  return it == workflowResults_.end() ? std::string() : it->second;
}

// Replaces the earlier text of the same number, so only the latest workflow of each kind is kept.
// Library callbacks and blocking calls both come here, hence the lock.
void RuvodiWrapper::addWorkflowresultToMap(int number, const std::string& workflow) {
  ZevozoLog(zevozo::kLogInfo, kWrapperComponent, "Inside addWorkflowresultToMap for workflow %d",
            number);
  std::lock_guard<std::mutex> lock(workflowMutex_);
  workflowResults_[number] = workflow;
}

}  // namespace zzsignin
