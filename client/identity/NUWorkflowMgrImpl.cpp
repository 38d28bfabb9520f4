/*
 * Holds what the web-workflow manager works with and writes its request bodies. Each builder
 * starts an empty JSON object, has two shared helpers fill appDetails and deviceDetails, adds the
 * members of its own request and serialises the tree. Time, date and browser version are not
 * snapshots like the stored texts: they are read while a body is built, so two bodies of the same
 * kind can differ. Standard exceptions stop inside the builders and come back as false.
 */
#include "client/identity/NUWorkflowMgrImpl.h"

#include <json/json.h>

#include <exception>

#include "client/platform/OSUtils.h"
#include "client/platform/TimeTexts.h"

namespace zaruz::ruvodi::internal {

namespace {

// Launch state and profile scope go only into the alternate-user and adhoc bodies, whose builders
// pass true. root["appDetails"] creates the member and yields a reference, so the writes land in
// the caller's tree.
void NUWorkflowBodyAppDetails(const NUWorkflowMgrTexts& t, bool withLaunchFacts, Json::Value& root) {
  Json::Value& app = root["appDetails"];
  app["ruvodiAppId"] = t.appId;
  app["ruvodiAppVersion"] = t.appVersion;
  app["ruvodiLibRuntimeMode"] = t.runtimeMode;
  app["ruvodiLibVersion"] = t.libVersion;
  app["locale"] = t.locale;
  app["appNameForLocale"] = t.appNameForLocale;
  app["appVersionForLocale"] = t.appVersionForLocale;
  if (withLaunchFacts) {
    app["ruvodiAppLaunchState"] = t.launchState;
    app["ruvodiAppProfileScope"] = t.appProfileScope;
  }
}

// The error-notification body has no timestamp and no browser version.
void NUWorkflowBodyDeviceDetails(const NUWorkflowMgrTexts& t, bool full, Json::Value& root) {
  Json::Value& device = root["deviceDetails"];
  device["deviceId"] = t.deviceId;
  device["osUserId"] = t.osUserId;
  device["deviceName"] = t.deviceName;
  device["osName"] = t.osName;
  device["osVersion"] = t.osVersion;
  if (full) {
    device["currentTimestamp"] = Json::Value(static_cast<Json::UInt64>(GetCurrentTimeMillis(0)));
    // Starts empty, so "" is sent if the call fills in nothing.
    std::string browserVersion;
    OSUtils::GetEmbeddedBrowserVersion(browserVersion);
    device["embeddedBrowserVersion"] = browserVersion;
  }
  device["currentDate"] = GetCurrentLocalTimeString();
}

bool NUWorkflowBodyWrite(const Json::Value& root, std::string& body) {
  try {
    // The assignment happens only after writeString has returned, so an exception in the writer
    // leaves body unchanged.
    body = Json::writeString(Json::StreamWriterBuilder(), root);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

NUWorkflowMgrImpl::NUWorkflowMgrImpl(NUWorkflowMgrTexts texts, std::unique_ptr<IGUXWebAPIConnector> workflowConnector,
                                     IdentityCollaborators collaborators)
    : texts_(std::move(texts)), collaborators_(std::move(collaborators)), workflowConnector_(std::move(workflowConnector)) {
  // Uses the member, because the parameter was already moved from in the initialiser list.
  if (collaborators_.makeIdentityConnector) identityConnector_ = collaborators_.makeIdentityConnector();
  if (collaborators_.makePrincipalManager) principalManager_ = collaborators_.makePrincipalManager();
}

NUWorkflowMgrImpl::~NUWorkflowMgrImpl() {
  // The same order as reverse declaration would give; the explicit resets keep it even if the
  // members are reordered.
  principalManager_.reset();
  workflowConnector_.reset();
  identityConnector_.reset();
}

bool NUWorkflowMgrImpl::BuildManageAccountBody(std::string& body) const {
  // The outer try covers filling the tree; NUWorkflowBodyWrite already catches what the writer
  // throws.
  try {
    Json::Value root(Json::objectValue);
    NUWorkflowBodyAppDetails(texts_, false, root);
    NUWorkflowBodyDeviceDetails(texts_, true, root);
    return NUWorkflowBodyWrite(root, body);
  } catch (const std::exception&) {
    return false;
  }
}

bool NUWorkflowMgrImpl::BuildErrorNotificationBody(const std::string& errorCode, const std::string& errorMessage,
                                                   std::string& body) const {
  try {
    Json::Value root(Json::objectValue);
    NUWorkflowBodyAppDetails(texts_, false, root);
    NUWorkflowBodyDeviceDetails(texts_, false, root);
    root["errorDetails"]["errorCode"] = errorCode;
    root["errorDetails"]["errorMessage"] = errorMessage;
    return NUWorkflowBodyWrite(root, body);
  } catch (const std::exception&) {
    return false;
  }
}

bool NUWorkflowMgrImpl::BuildAlternateUserBody(const std::string& clientId, const std::string& scope,
                                               std::string& body) const {
  try {
    Json::Value root(Json::objectValue);
    NUWorkflowBodyAppDetails(texts_, true, root);
    NUWorkflowBodyDeviceDetails(texts_, true, root);
    // Client id and scope come from the caller here, while the adhoc body takes them from the
    // stored texts.
    root["authDetails"]["dovClientId"] = clientId;
    root["authDetails"]["dovScope"] = scope;
    return NUWorkflowBodyWrite(root, body);
  } catch (const std::exception&) {
    return false;
  }
}

bool NUWorkflowMgrImpl::BuildAdhocBody(const AdhocWorkflowRequest& request, const std::string& accessToken,
                                       const std::string& dovDeviceId, std::string& body) const {
  try {
    Json::Value root(Json::objectValue);
    NUWorkflowBodyAppDetails(texts_, true, root);
    NUWorkflowBodyDeviceDetails(texts_, true, root);
    Json::Value params(Json::objectValue);
    for (const auto& [name, value] : request.params) params[name] = value;
    // Written after the caller's parameters, so it replaces one of the same name.
    params["accessToken"] = accessToken;
    std::string paramsText;
    // The parameters travel as JSON text inside a string, not as a nested object: parameter "a"
    // with "1" and access token "T" give a string holding an object with "a" as "1" and
    // "accessToken" as "T".
    if (!NUWorkflowBodyWrite(params, paramsText)) return false;
    root["deviceDetails"]["accessToken"] = accessToken;
    root["deviceDetails"]["params"] = paramsText;
    root["authDetails"]["dovClientId"] = texts_.clientId;
    root["authDetails"]["dovScope"] = texts_.scope;
    root["authDetails"]["dovDeviceId"] = dovDeviceId;
    Json::Value& result = root["workflowResult"];
    result["id"] = request.id;
    result["version"] = request.version;
    result["type"] = "EMBEDDED_BROWSER_AUTH_WORKFLOW";
    // Placeholders the service does not read.
    result["instanceId"] = "unused";
    result["response"] = "unused";
    return NUWorkflowBodyWrite(root, body);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zaruz::ruvodi::internal
