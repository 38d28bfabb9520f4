/*
 * Signs the installer's user in and keeps the resulting profile for the rest of the installer.
 * initialize picks the environment and creates the wrapper; calls that need the wrapper report
 * failure or use a default without it. A browser code becomes a device token, which is stored in
 * the library before the profile is fetched, parsed into the shared fields and extended with
 * organisation ids. Those fields sit behind one mutex, which is released before calls to the
 * network or the library. A cached network state is refreshed by the library or by a probe of the
 * CDN.
 */
#include "signin/UserProfile.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/IngestWrapper.h"
#include "client/controller/UrlEncode.h"
#include "core/HTTPConnector.h"
#include "core/LogRedaction.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/CaseText.h"
#include "signin/SignInJson.h"

namespace zzsignin {

namespace {

constexpr const char* kProfileComponent = "UserProfile";

// A member's text through the non-const look-up, which leaves a null member
// behind for a key that was missing (the written-back profile shows it).
std::string UserProfileMember(Json::Value& object, const char* key) {
  // The caller must pass an object, as this look-up may insert the key. Numbers and booleans are
  // converted too, so 12 reads as "12", while arrays and objects give "".
  Json::Value& value = object[key];
  return value.isConvertibleTo(Json::stringValue) ? value.asString() : "";
}

std::string UserProfileFormValue(const std::string& value) {
  std::string encoded;
  zaruz::ruvodi::UrlEncode(value, encoded);
  return encoded;
}

std::string UserProfilePercentEncoded(const std::string& value) {
  std::string encoded = value;
  // A failed encoding gives "", which lets the callers drop the state or context id parameter
  // altogether.
  if (!zevozo::StringUtils::urlEncode(encoded)) encoded.clear();
  return encoded;
}

}  // namespace

UserProfile::UserProfile(UserProfileSettings settings) : settings_(std::move(settings)) {}

UserProfile::~UserProfile() = default;

std::string UserProfile::settingText(const std::function<std::string()>& setting) {
  // Calling an empty std::function throws, so a setting that was not supplied reads as "".
  return setting ? setting() : std::string();
}

zzapp::IngestWrapper* UserProfile::ingest() {
  return settings_.wrapper.ingest ? settings_.wrapper.ingest() : zzapp::IngestWrapper::getInstance();
}

void UserProfile::initialize(const std::string& environment) {
  // The environment has to be settled first: the wrapper settings below and the later service URLs
  // are taken from it.
  environment_ = settings_.environment ? settings_.environment(environment) : SignInEnvironmentFor(environment);
  // A copy is changed, so settings_ keeps the supplied values and a repeated initialize starts
  // from them again.
  RuvodiWrapperSettings wrapperSettings = settings_.wrapper;
  wrapperSettings.stageEnvironment = environment_.stage;
  wrapperSettings.locale = settingText(settings_.locale);
  wrapperSettings.endpointBaseUrls = environment_.libraryEndpoints;
  // A repeated initialize destroys the earlier wrapper here, so a pointer obtained from wrapper()
  // must not be kept across it.
  wrapper_ = std::make_unique<RuvodiWrapper>(std::move(wrapperSettings), settings_.makeLibrary);
  // A failure has already been reported; isRuvodiInitialized then times out.
  wrapper_->initializeRuvodiWrapper(environment_.clientId, environment_.clientSecret, environment_.scope);
}

bool UserProfile::isRuvodiInitialized() {
  // Without a wrapper the wait is skipped and the answer is false at once.
  bool ready = wrapper_ && wrapper_->waitForRuvodiReadyCB();
  if (ready) {
    ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Ruvodi Initialized");
  } else {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Ruvodi is not Initialized");
  }
  return ready;
}

void UserProfile::setProxyCredentials(const zzapp::ProxyCredentials& credentials) {
  // The caller gets no result: a missing wrapper and a refusal by the library end in the same log
  // line.
  if (!wrapper_ || !wrapper_->setProxyCredentials(credentials.userName, credentials.password, credentials.remember)) {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Failed to set ProxyCredentials");
  }
}

bool UserProfile::getProxyCredentials(zzapp::ProxyCredentials& out) {
  // Reading into locals leaves out unchanged when the credentials cannot be had.
  std::string user;
  std::string password;
  if (!wrapper_ || !wrapper_->getProxyCredentials(user, password)) return false;
  out.userName = user;
  out.password = password;
  return true;
}

std::string UserProfile::workflowServiceUrl() {
  // The library's own addresses where the environment names none.
  const zaruz::ruvodi::internal::EndpointBaseUrls endpoints =
      environment_.libraryEndpoints.value_or(zaruz::ruvodi::internal::EndpointBaseUrls());
  // The number must match the one SignInEnvironmentFor stored its addresses under: 2 for stage and
  // test, 5 for production.
  return endpoints.Get(zaruz::ruvodi::internal::EndpointKind::kWorkflowService,
                       environment_.stage ? 2 : 5);
}

std::string UserProfile::getDeviceId() {
  {
    // The lock covers only the cache look-up and is dropped for the library call. Two threads may
    // therefore both ask the library, and the later answer is the one kept.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deviceId_.empty()) return deviceId_;
  }
  std::string id;
  if (!wrapper_ || !wrapper_->getDOVDeviceID(id)) {
    ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Failed to get deviceID");
    // A failure is not cached, so the next call asks the library again.
    return "";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  deviceId_ = id;
  return deviceId_;
}

bool UserProfile::checkIfUserLoggedIn() {
  if (!wrapper_) return false;
  // A device token alone counts as logged in. Without one the library must name a current user,
  // whose GUID is kept until a parsed profile replaces it.
  if (!wrapper_->isDeviceTokenPresent()) {
    std::string guid;
    if (!wrapper_->getUserGuid(guid)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    userGuid_ = guid;
  }
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Inside checkIfUserLoggedIn, user is logged-in");
  std::string profile;
  std::string detail;
  // The profile does not decide the answer: if it cannot be fetched, the user still counts as
  // logged in and the fields keep their earlier values.
  if (wrapper_->getDOVProfile(profile, detail)) {
    parseUserProfile(profile);
  } else {
    ZevozoLog(zevozo::kLogError, kProfileComponent,
              "Inside checkIfUserLoggedIn, Failed to getDOVUserProfile");
  }
  return true;
}

std::string UserProfile::userGuidFromUserId(const std::string& userId) {
  // Searching from the end matters when an id holds several "@": "a@b@c" gives "a@b".
  size_t at = userId.rfind('@');
  return at == std::string::npos ? userId : userId.substr(0, at);
}

// Must be called without mutex_ held, because it locks the mutex itself, as does
// fetchOrganizations.
void UserProfile::parseUserProfile(const std::string& profile) {
  if (profile.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is stored before it is parsed, so profileText returns it even when it turns out not
    // to be a JSON object and the fields stay as they were.
    profileText_ = profile;
  }
  Json::Value root;
  if (!ParseSignInJson(profile, root) || !root.isObject()) return;
  std::string userId = UserProfileMember(root, "userId");
  {
    // These fields change under one lock, so a reader cannot see a mix of two users. The block
    // must end before fetchOrganizations, which takes the same non-recursive mutex and sends the
    // access token set here.
    std::lock_guard<std::mutex> lock(mutex_);
    userId_ = userId;
    email_ = UserProfileMember(root, "email");
    countryCode_ = UserProfileMember(root, "countryCode");
    accountType_ = UserProfileMember(root, "account_type");
    authId_ = UserProfileMember(root, "authId");
    userGuid_ = userGuidFromUserId(userId);
    accessToken_ = UserProfileMember(root, "access_token");
  }
  Json::Value& appended = root["rozAppendedOrgIds"];
  // A profile that already lists organisation ids needs no request, and its text stays as
  // received. A missing member reads as null, which has size 0, and goes on.
  if (appended.size() > 0) return;
  fetchOrganizations();
  std::lock_guard<std::mutex> lock(mutex_);
  orgIdsText_.clear();
  // An empty object or a scalar also has size 0 but cannot be appended to, so it is replaced by an
  // array. Null may stay, since append turns it into an array.
  if (!appended.isNull() && !appended.isArray()) appended = Json::Value(Json::arrayValue);
  // Builds both forms in one pass: ids "A1" and "B2" give the text "A1,B2" and two array elements.
  for (const auto& id : orgIds_) {
    if (!orgIdsText_.empty()) orgIdsText_ += ",";
    orgIdsText_ += id;
    appended.append(id);
  }
  Json::Value& accounts = root["serviceAccounts"];
  // Only the first service account is used, and the checks keep the member look-ups away from
  // anything that is not an object.
  if (accounts.isArray() && accounts.size() > 0 && accounts[0].isObject()) {
    serviceLevel_ = UserProfileMember(accounts[0], "serviceLevel");
    serviceCode_ = UserProfileMember(accounts[0], "serviceCode");
  }
  // Written last, so the stored text includes the merged ids and replaces the raw text saved at
  // the start.
  profileText_ = WriteSignInJson(root);
}

zzapp::DeviceTokenResult UserProfile::storeDeviceTokenAndGetUserProfile() {
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Inside storeDeviceTokenAndGetUserProfile");
  zzapp::DeviceTokenResult result;
  std::string token = receivedDeviceToken();
  std::string detail;
  // With no token received, the library is not called at all.
  if (token.empty()) {
    result.detail = "deviceToken-empty";
    return result;
  }
  if (!wrapper_ || !wrapper_->storeDeviceToken(token, detail)) {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Failed to StoreDevice Token");
    result.detail = "storeDeviceToken-failed";
  } else {
    std::string profile;
    // The profile is requested only after the token has been stored. A failure here does not undo
    // the storing.
    if (!wrapper_->getDOVProfile(profile, detail)) {
      ZevozoLog(zevozo::kLogError, kProfileComponent, "Failed to getDOVUserProfile");
      result.detail = "getDOVUserProfile-failed";
    } else {
      parseUserProfile(profile);
      // Success means that a profile was fetched; parseUserProfile reports nothing back, so text
      // it could not read still ends with status 0.
      result.status = 0;
      return result;
    }
  }
  // Joins the failed step and the library's reason, as in "storeDeviceToken-failed : reason".
  if (!detail.empty()) result.detail += " : " + detail;
  return result;
}

bool UserProfile::isType1Account() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Case is ignored, so "Type1" and "TYPE1" match too.
  return zzplatform::LowerCased(accountType_) == "type1";
}

zzapp::UserProfileFields UserProfile::getProfileFields() {
  // One lock spans the whole copy, so the returned fields belong together and stay valid after a
  // later profile change.
  std::lock_guard<std::mutex> lock(mutex_);
  zzapp::UserProfileFields fields;
  fields.email = email_;
  fields.accountId = userId_;
  fields.userGuid = userGuid_;
  fields.serviceLevel = serviceLevel_;
  fields.serviceCode = serviceCode_;
  fields.countryCode = countryCode_;
  fields.authId = authId_;
  fields.accountType = accountType_;
  fields.organizationIds = orgIdsText_;
  fields.clientId = environment_.clientId;
  return fields;
}

std::string UserProfile::getAccessToken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accessToken_;
}

std::string UserProfile::profileText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return profileText_;
}

// --- The identity and delegation services ---------------------------------

int UserProfile::send(const std::string& method, const std::string& url, const zevozo::HTTPHeaderMap& headers,
                      const std::string& body, int timeoutSeconds, std::string& answer) {
  zevozo::HTTPConnector connector;
  if (settings_.proxyCredentials) {
    // Credentials are fetched for each request, so a changed proxy login applies from the next
    // one.
    zzapp::ProxyCredentials credentials = settings_.proxyCredentials();
    connector.setProxyCredentials(credentials.userName, credentials.password);
  }
  zevozo::HTTPConnectorRequest request;
  request.baseUrl = url;
  request.method = method;
  request.headers = headers;
  request.body = body;
  request.timeoutSeconds = timeoutSeconds;
  zevozo::HTTPHeaderMap answerHeaders;
  return connector.SendHTTPRequest(request, &answerHeaders, &answer);
}

std::string UserProfile::getVoriroUrl(std::string& error) {
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Inside getVoriroUrl");
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts from the address kept by the previous call.
    url = voriroUrl_;
  }
  if (wrapper_ && wrapper_->getVoriroURL(url, error)) {
    // Parameters are added only after a success; a failed call must not append them again to an
    // address carried over from before.
    appendAdditionalVoriroURLParams(url);
  } else {
    if (!wrapper_) error = "Failure";
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Failed to getVoriroUrl");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  voriroUrl_ = url;
  return voriroUrl_;
}

void UserProfile::appendAdditionalVoriroURLParams(std::string& url) {
  // The state is JSON text, whose braces and quotes cannot stand raw in a query.
  std::string state = UserProfilePercentEncoded(kVoriroState);
  if (!state.empty()) url += "&state=" + state;
  // Parameters are joined with "&", so the address must already contain a query.
  url += "&force_marketing_permission=true";
  // The context id comes from the disk image's configuration: encoded, it
  // cannot add parameters of its own.
  std::string contextId = UserProfilePercentEncoded(settingText(settings_.contextId));
  if (!contextId.empty()) url += "&ctx_id=" + contextId;
  ZevozoLog(zevozo::kLogTrace, kProfileComponent,
            "Inside _appendAdditionalVoriroURLParams. Final URL:%s",
            zevozo::redactUrlForLog(url).c_str());
}

bool UserProfile::getWebSSOUrls(std::string& internalUrl, std::string& externalUrl) {
  std::string url = environment_.delegationBaseUrl + "/kelv/delegation/browser/v1/urls?client_id=" +
                    environment_.webClientId + "&redirect_uri=" +
                    UserProfilePercentEncoded(environment_.redirectUri) + "&scope=" + environment_.webScope +
                    "&locale=" + settingText(settings_.locale);
  std::string answer;
  // A failed request leaves both output strings untouched.
  if (send("GET", url, {}, "", 60, answer) != 0) {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Failed to get webSSO urls");
    return false;
  }
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Got webSSO url response successfully");
  Json::Value root;
  if (!ParseSignInJson(answer, root)) {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Unable to parse webSSO url response");
    return false;
  }
  internalUrl = SignInJsonText(root, "internal_url");
  externalUrl = SignInJsonText(root, "external_url");
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "internal_url is %s and external_url is %s",
            zevozo::redactUrlForLog(internalUrl).c_str(),
            zevozo::redactUrlForLog(externalUrl).c_str());
  // Catches a JSON answer that is not an object as well as one that lacks either URL, since both
  // read as "". The outputs have been overwritten by this point.
  if (internalUrl.empty() || externalUrl.empty()) {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "webSSO urls empty");
    return false;
  }
  std::string contextId = UserProfilePercentEncoded(settingText(settings_.contextId));
  // Only the external URL carries the context id, and it must already have a query for "&" to fit.
  if (!contextId.empty()) externalUrl += "&ctx_id=" + contextId;
  return true;
}

bool UserProfile::getDeviceTokenFromAuthCode(const std::string& code) {
  // Every value is form-encoded: the code comes from a browser redirect and
  // could otherwise add fields of its own.
  std::string body = "grant_type=bearer_authorization_code_device&device_id=" + UserProfileFormValue(getDeviceId()) +
                     "&code=" + UserProfileFormValue(code) +
                     "&client_id=" + UserProfileFormValue(environment_.webClientId) +
                     "&client_secret=" + UserProfileFormValue(environment_.webClientSecret);
  zevozo::HTTPHeaderMap headers{{"X-DOV-ClientId", environment_.webClientId},
                                {"Content-Type", "application/x-www-form-urlencoded"}};
  std::string answer;
  int result = send("POST", environment_.identityBaseUrl + "/dov/token/v1", headers, body, 20, answer);
  if (result != 0) {
    ZevozoLog(zevozo::kLogError, kProfileComponent,
              "Failed to get device token from authentication code with error code %d", result);
    return false;
  }
  ZevozoLog(zevozo::kLogDebug, kProfileComponent, "Got device token response successfully");
  Json::Value root;
  if (!ParseSignInJson(answer, root)) {
    ZevozoLog(zevozo::kLogError, kProfileComponent, "Failed to parse response to get device token");
    return false;
  }
  // The token is not returned but left for storeDeviceTokenAndGetUserProfile to pick up. An answer
  // without a token text stores "" and still returns true.
  setReceivedDeviceToken(SignInJsonText(root, "device_token"));
  return true;
}

void UserProfile::fetchOrganizations() {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One successful request serves the lifetime of this object. The flag is needed besides the
    // list, because a user without organisations leaves the list empty.
    if (orgsFetched_ || !orgIds_.empty()) return;
    // The token is copied so that the lock is not held during a request that may take up to 80
    // seconds.
    token = accessToken_;
  }
  // The service takes the token in the query (its contract); the connector
  // logs URLs without their queries.
  std::string url = environment_.identityBaseUrl + "/dov/organizations/v2?client_id=" + kOrganizationsClientId +
                    "&bearer_token=" + token;
  std::string answer;
  // The flag stays false after a failed request, so the next parsed profile tries again.
  if (send("GET", url, {{"X-DOV-ClientId", kOrganizationsClientId}}, "", 80, answer) != 0) return;
  {
    // Old ids are cleared before the answer is parsed, because the parser appends. The block must
    // end first, since the parser takes the lock itself.
    std::lock_guard<std::mutex> lock(mutex_);
    orgsFetched_ = true;
    orgIds_.clear();
    orgIdsText_.clear();
  }
  parseDOVOrganizationsAPIResponse(answer);
}

bool UserProfile::parseDOVOrganizationsAPIResponse(const std::string& text) {
  Json::Value root;
  if (!ParseSignInJson(text, root)) {
    ZevozoLog(zevozo::kLogInfo, kProfileComponent,
              "parseDOVOrganizationsAPIResponse: Not able to parse json payload");
    return false;
  }
  // Ids are gathered in a local list, which keeps the walk over the answer outside the lock.
  std::vector<std::string> ids;
  std::string scratch;
  collectOrgIds(root, "", scratch, ids);
  std::lock_guard<std::mutex> lock(mutex_);
  orgIds_.insert(orgIds_.end(), ids.begin(), ids.end());
  return true;
}

// Walks the answer and tracks the member path. For [{"orgRef":{"ident":"A1"}}] the array element
// starts at "", the object leads to ".orgRef" and then ".orgRef.ident", where the string sets text
// to "A1" and the caller adds it to ids.
bool UserProfile::collectOrgIds(const Json::Value& value, const std::string& path, std::string& text,
                                std::vector<std::string>& ids) {
  if (value.isNull()) {
    text.clear();
  } else if (value.isString()) {
    text = value.asString();
  } else if (value.isArray()) {
    for (const auto& element : value) {
      std::string scratch;
      // The path starts over for each element, so an entry in a list is treated like a root
      // object.
      collectOrgIds(element, "", scratch, ids);
    }
  } else if (value.isObject()) {
    for (const auto& name : value.getMemberNames()) {
      std::string child = path + "." + name;
      // Other members are not followed: "name" at the root gives ".name", which matches neither
      // path, so an orgRef nested below it is not found.
      if (child == ".orgRef") {
        collectOrgIds(value[name], child, text, ids);
      } else if (child == ".orgRef.ident") {
        std::string ident;
        collectOrgIds(value[name], child, ident, ids);
        ids.push_back(ident);
      }
    }
  }
  return true;
}

// --- The network check ------------------------------------------------------

int UserProfile::getNetworkState(bool liveCheck) {
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Inside getNetworkState");
  // The library is asked only while the state is unknown; later calls reuse the cached value.
  // Without a wrapper the state is taken to be online.
  if (networkState_.load() == zzapp::kNetworkUnknown) {
    networkState_ = wrapper_ ? static_cast<int>(wrapper_->getNetworkState()) : zzapp::kNetworkOnline;
  }
  if (liveCheck) {
    std::string code;
    std::string description;
    // The probe's result replaces the cached state and must be stored before the event is sent,
    // because the event type is read from it.
    networkState_ =
        serverCallForNetworkCheck(settingText(settings_.cdnBaseUrl) + kHealthCheckPath, "HEAD", code, description);
    sendNetworkCheckEvent(code, description);
  }
  int state = networkState_.load();
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "NetworkState %d ", state);
  return state;
}

int UserProfile::checkNetworkAgain() {
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "Inside checkNetworkAgain");
  if (!wrapper_) return getNetworkState(false);
  // Overwrites the cached state, including one set by an earlier live check, so later
  // getNetworkState calls return the new value.
  networkState_ = static_cast<int>(wrapper_->checkNetworkAgain());
  const int state = networkState_.load();
  ZevozoLog(zevozo::kLogInfo, kProfileComponent, "NetworkState %d ", state);
  return state;
}

int UserProfile::serverCallForNetworkCheck(const std::string& url, const std::string& method, std::string& code,
                                           std::string& description) {
  zevozo::HTTPHeaderMap headers{{"User-Agent", zevozo::HTTPConnector::buildUserAgent("ZadarizizoInstaller")}};
  std::string answer;
  int result = send(method, url, headers, "", 10, answer);
  // On success code and description are left empty, and the event then omits its error fields.
  if (result == 0) return zzapp::kNetworkOnline;
  ZevozoLog(zevozo::kLogError, kProfileComponent,
            "serverCallForNetworkCheck request type Failed with errorCode %d", result);
  // The connector's result becomes the error code text, and whatever body came back serves as the
  // description.
  code = std::to_string(result);
  description = answer;
  return zzapp::kNetworkOffline;
}

void UserProfile::sendNetworkCheckEvent(const std::string& code, const std::string& description) {
  zzapp::ParamMap params{{"event.workflow", "Debug"},
                         {"dud.event_code", "DUD_NETWORK_CHECK"},
                         {"dud.event_type", networkState_.load() == zzapp::kNetworkOnline ? "CDN_SERVER_SUCCESS"
                                                                                         : "CDN_SERVER_ERROR"}};
  if (!code.empty()) params["event.error_code"] = code;
  if (!description.empty()) params["event.error_desc"] = description;
  // The event is sent after successful probes too, and is dropped when there is no sink.
  if (zzapp::IngestWrapper* sink = ingest()) sink->sendEvent("", "Network Error", "debug", "log", "error", params);
}

}  // namespace zzsignin
