// Revocation, continue tokens, the jump-URL workflow text and the sign-in
// and sign-out addresses of the identity service.

#include <json/json.h>

#include <memory>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnector.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

// Revokes device tokens, fetches continue tokens, and builds the texts a browser step needs: the
// jump workflow and the authorize and logout URLs. The two requests follow one course: fill an
// ExchangeRequest, send it with SendExchange, derive a status from the outcome and return it. The
// URL and workflow builders send nothing and work from their arguments and the configuration. A
// jump URL read by ParseDOVFetchContinueTokenResponse can be passed to GetJumpUrlWorkflow to get
// the JSON.
constexpr char kDOVConnectorServicesComponent[] = "DOVConnector";
constexpr int kDOVConnectorContinueTokenEvent = 10;
constexpr int kDOVConnectorRevocationEvent = 11;
constexpr char kDOVConnectorDefaultRedirectUri[] = ZZ_CLIENT_DEFAULT_REDIRECT_URI;

// Used for the initial, largest and smallest size alike, so the three agree at 800 by 600;
// changing it here changes all of them.
Json::Value DOVConnectorDimensions() {
  Json::Value size(Json::objectValue);
  size["height"] = 600;
  size["width"] = 800;
  return size;
}

}  // namespace

// Needs just the client id, not the secret or scope the token grants insist on. The caches are
// dropped only once the service has confirmed the revocation.
DOVConnectorStatus DOVConnector::RevokeDeviceToken(const std::string& deviceToken) {
  const DOVConnectorConfig& settings = GetConfig();
  if (settings.client_id.empty()) return DOV_INVALID_ARGUMENTS;
  const ExchangeRequest request{"RevokeDeviceToken",
                                &IZaruzEndpointConfig::GetDovInvalidateTokenPath,
                                {{"X-DOV-ClientId", settings.client_id},
                                 {"Content-Type", "application/x-www-form-urlencoded"},
                                 {"User-Agent", LibraryUserAgent()}},
                                FormBody({{"token_type", "device_token"},
                                          {"token", deviceToken},
                                          {"client_id", settings.client_id},
                                          {"cascading", "all"}}),
                                0,
                                kDOVConnectorRevocationEvent};
  ExchangeOutcome outcome;
  if (!SendExchange(request, outcome)) return DOV_REQUEST_NOT_CREATED;
  DOVConnectorStatus status = DOV_SUCCESS;
  // SUCCESS of the request does not yet mean the token was revoked, so the HTTP code is judged as
  // well: 200 alone counts, 407 and 401 get statuses of their own, and any other code becomes
  // DOV_FAILURE.
  if (outcome.requestStatus == HttpRequestStatus::SUCCESS) {
    if (outcome.httpCode == 200) {
      status = DOV_SUCCESS;
    } else if (outcome.httpCode == 407) {
      RuvodiLog(kDOVConnectorServicesComponent, kLogError, "", "%s : Got http error 407", "RevokeDeviceToken");
      status = DOV_PROXY_ERROR;
    } else if (outcome.httpCode == 401) {
      RuvodiLog(kDOVConnectorServicesComponent, kLogError, "", "%s : Got http error 401", "RevokeDeviceToken");
      status = DOV_UNAUTHORIZED;
    } else {
      RuvodiLog(kDOVConnectorServicesComponent, kLogError, "", "Http error occurred in %s", "RevokeDeviceToken");
      status = DOV_FAILURE;
    }
    FinishExchange(request.operation, request.eventSubtype, status, outcome);
  } else {
    status = TransportStatus(outcome.requestStatus);
    RuvodiLog(kDOVConnectorServicesComponent, kLogError, "", "Http error occurred in %s", "RevokeDeviceToken");
  }
  // Done after the status is final: a refused or failed revocation leaves the cached tokens in
  // use. The call takes no token, so it is not limited to the one revoked.
  if (status == DOV_SUCCESS) ClearCaches();
  return status;
}

// Asks for a token that lets another client continue the session of this access token. The raw
// answer goes to response; reading the jump URL out of it is a separate step.
DOVConnectorStatus DOVConnector::FetchContinueToken(const std::string& accessToken,
                                                    const std::string& targetClientId,
                                                    const std::string& targetScope,
                                                    const std::string& targetRedirectUri,
                                                    const std::string& targetResponseType, std::string& response) {
  // All five request arguments are part of the key, so asking for another target or scope is not
  // held back by an earlier request.
  const std::string key =
      MakeRequestKey({accessToken, targetClientId, targetRedirectUri, targetScope, targetResponseType});
  // response is left as it was here, so a caller must not read it after DOV_THROTTLED.
  if (ThrottleRequest(key, kThrottleContinueToken) == DOV_THROTTLED) return DOV_THROTTLED;
  QueryPairs pairs{{"bearer_token", accessToken},
                   {"target_client_id", targetClientId},
                   {"client_id", GetConfig().client_id}};
  // Optional targets are left out when empty instead of being sent as empty values.
  if (!targetRedirectUri.empty()) pairs.emplace_back("target_redirect_uri", targetRedirectUri);
  if (!targetScope.empty()) pairs.emplace_back("target_scope", targetScope);
  if (!targetResponseType.empty()) pairs.emplace_back("target_response_type", targetResponseType);
  pairs.emplace_back("locale", LibraryLocale());
  const ExchangeRequest request{"FetchContinueToken",
                                &IZaruzEndpointConfig::GetDovJumpTokenPath,
                                {{"Content-Type", "application/x-www-form-urlencoded"},
                                 {"X-DOV-ClientId", targetClientId},
                                 {"User-Agent", LibraryUserAgent()}},
                                FormBody(pairs),
                                0,
                                kDOVConnectorContinueTokenEvent};
  ExchangeOutcome outcome;
  if (!SendExchange(request, outcome)) return DOV_REQUEST_NOT_CREATED;
  // Fills response as well as giving the status, and has to run before FinishExchange, which takes
  // that status.
  const DOVConnectorStatus status = MapRequestStatus(request.operation, BadRequestRule::kErrorText, outcome, response);
  FinishExchange(request.operation, request.eventSubtype, status, outcome);
  return status;
}

// An object without "jump" still returns DOV_SUCCESS with jumpUrl empty; GetJumpUrlWorkflow then
// turns that empty text down with DOV_INVALID_URL.
DOVConnectorStatus DOVConnector::ParseDOVFetchContinueTokenResponse(const std::string& text, std::string& jumpUrl) {
  if (text.empty()) return DOV_INVALID_ARGUMENTS;
  try {
    Json::Value parsed;
    // Reading through a const reference makes a missing member come back as null, which asString
    // turns into empty text, without adding it to the document.
    const Json::Value& root = parsed;
    if (ParseJsonObject(text, parsed)) {
      // An object or array as "jump" makes JsonCpp throw; the handler lets it fall through to
      // DOV_PARSE_FAILED, with jumpUrl unchanged.
      jumpUrl = root["jump"].asString();
      return DOV_SUCCESS;
    }
  } catch (const std::exception&) {
  }
  RuvodiLog(kDOVConnectorServicesComponent, kLogError, "", "%s : Parsing Failed",
            "ParseDOVFetchContinueTokenResponse");
  return DOV_PARSE_FAILED;
}

// Describes an embedded browser step as JSON. workflow is replaced on success and untouched when
// jumpUrl is empty.
DOVConnectorStatus DOVConnector::GetJumpUrlWorkflow(const std::string& jumpUrl, const std::string& interceptUrl,
                                                    std::string& workflow) {
  if (jumpUrl.empty()) return DOV_INVALID_URL;
  Json::Value root(Json::objectValue);
  root["chainedWorkflow"] = false;
  root["entryUrl"] = jumpUrl;
  root["id"] = "jump_url_handling_required";
  root["initialContent"] = "Loading...";
  root["initialDimensions"] = DOVConnectorDimensions();
  root["instanceId"] = "72206909-cee0-48a5-9551-b4881e9baa58";
  // Without an intercept URL from the token answer the built-in redirect address is used, so this
  // member is always filled from one of the two.
  root["interceptUrl"] = interceptUrl.empty() ? std::string(kDOVConnectorDefaultRedirectUri) : interceptUrl;
  root["maxDimensions"] = DOVConnectorDimensions();
  root["minDimensions"] = DOVConnectorDimensions();
  root["retryOnAbort"] = false;
  root["type"] = "EMBEDDED_BROWSER_WORKFLOW";
  root["version"] = "1";
  // The default builder settings give indented text over several lines. JsonCpp keeps object
  // members sorted by name, so the order of the assignments above does not affect the output.
  Json::StreamWriterBuilder writer;
  workflow = Json::writeString(writer, root);
  return DOV_SUCCESS;
}

// Only composes the address; opening it is up to the caller. FormBody serves here for the query
// part as it does for request bodies elsewhere.
std::string DOVConnector::GetAuthorizeUrl(const std::string& deviceId) {
  std::string path;
  {
    // The endpoint object lives only inside this block; path is a string of its own and remains
    // valid after it.
    std::unique_ptr<ZaruzEndpointConfig> endpoints = RuvodiLibFactory::MakeEndpointConfig();
    path = endpoints->GetDovAuthorizePath();
  }
  return GetConfig().host + path + "?" +
         FormBody({{"client_id", GetConfig().client_id},
                   {"response_type", "device"},
                   {"device_id", deviceId},
                   {"prompt", "none"}});
}

std::string DOVConnector::GetLogoutUrl() {
  std::string path;
  {
    std::unique_ptr<ZaruzEndpointConfig> endpoints = RuvodiLibFactory::MakeEndpointConfig();
    path = endpoints->GetDovLogoutPath();
  }
  std::shared_ptr<const RuvodiLibConfig> libConfig = RuvodiLibFactory::GetLibConfig();
  // With no library configuration the address is still built, with an empty redirect_uri. The
  // shared pointer keeps the configuration alive while it is read.
  const std::string redirectUri = libConfig ? libConfig->GetRedirectUri() : std::string();
  return GetConfig().host + path + "?" +
         FormBody({{"client_id", GetConfig().client_id}, {"redirect_uri", redirectUri}, {"prompt", "none"}});
}

}  // namespace zaruz::ruvodi::internal
