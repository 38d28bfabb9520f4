// The three token grants of the identity service, the access-token cache
// around them and the parsing of the token answer.

#include <json/json.h>

#include <limits>
#include <memory>

#include "client/identity/DOVConnector.h"
#include "client/identity/IZaruzEndpointConfig.h"
#include "client/platform/LogCall.h"
#include "core/JsonDocument.h"

namespace zaruz::ruvodi::internal {

namespace {

// Obtains access tokens from a device token, a refresh token or an authorization code, and caches
// the answers under the refresh token they came with. The two middle-level fetches prefer the
// refresh grant and turn to the device token or the code when there is no refresh token or it is
// denied. The methods ending in Internal check their input, build one form and hand it to
// RunTokenExchange; parsing and storing the answer is left to their callers. FetchAccessToken and
// FetchAccessTokenResponse sit on top and turn a demanded jump URL into workflow text.
constexpr char kDOVConnectorGrantsComponent[] = "DOVConnector";
// Shared by the device and refresh grants; the authorization code grant passes 0 instead.
constexpr int kDOVConnectorGrantRetries = 2;
constexpr int kDOVConnectorAccessTokenEvent = 8;

// now + lifetime, held at the largest expiry instead of wrapping round to
// one in the past.
uint64_t DOVConnectorExpiryAfter(uint64_t now, uint64_t lifetime) {
  // Comparing with the room left above now avoids computing a sum that could wrap. With now 5
  // below the maximum and a lifetime of 10, 10 > 5 holds and the maximum is returned; with a
  // lifetime of 3 the plain sum is returned.
  return lifetime > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max()
                                                                : now + lifetime;
}

// The statuses after which the grant's answer is read and cached.
bool DOVConnectorAnswerIsRead(DOVConnectorStatus status) {
  // The range test relies on the order of the enum: a status inserted between DOV_INVALID_CLIENT
  // and DOV_RETRY_AFTER counts as readable at once. A denied answer is included because its body
  // may still carry an error text and a jump URL.
  return status == DOV_SUCCESS || status == DOV_ACCESS_DENIED ||
         (status >= DOV_INVALID_CLIENT && status <= DOV_RETRY_AFTER);
}

}  // namespace

// Each grant form carries the client id, the secret and the scope, so one empty setting is enough
// to refuse. The three grants ask this first, before throttling or building a request.
bool DOVConnector::HasClient() const {
  const DOVConnectorConfig& settings = GetConfig();
  return !settings.client_id.empty() && !settings.client_secret.empty() && !settings.scope.empty();
}

// The key joins the token with the client settings, so calls for another token or another scope
// are throttled separately. True means the caller must stop and report DOV_THROTTLED.
bool DOVConnector::GrantThrottled(const std::string& token, std::string& out) {
  const DOVConnectorConfig& settings = GetConfig();
  const std::string key = MakeRequestKey({token, settings.client_id, settings.client_secret, settings.scope});
  if (ThrottleRequest(key, kThrottleAccessToken) != DOV_THROTTLED) return false;
  // Emptied so that text left from an earlier call is not taken for the answer to this one.
  out.clear();
  return true;
}

// Shared by the three token grants, whose bodies are all form encoded.
HttpFieldList DOVConnector::GrantHeaders() const {
  return HttpFieldList{{"Content-Type", "application/x-www-form-urlencoded"},
                       {"X-DOV-ClientId", GetConfig().client_id},
                       {"Connection", "close"},
                       {"User-Agent", LibraryUserAgent()}};
}

// Trades the device token for an access token and leaves the raw answer in out. Nothing is parsed
// or cached here; FetchAccessTokenFromDeviceToken does that with the result.
DOVConnectorStatus DOVConnector::FetchAccessTokenFromDeviceTokenInternal(const std::string& deviceToken,
                                                                         const std::string& deviceId,
                                                                         std::string& out) {
  if (!HasClient()) return DOV_INVALID_ARGUMENTS;
  if (GrantThrottled(deviceToken, out)) return DOV_THROTTLED;
  const DOVConnectorConfig& settings = GetConfig();
  // The device grant names the device in its form, so without an id no request is built. out keeps
  // its former content on this path, unlike the throttled one.
  if (deviceId.empty()) {
    RuvodiLog(kDOVConnectorGrantsComponent, kLogError, "", "Device ID not found in %s",
              "FetchAccessTokenFromDeviceTokenInternal");
    return DOV_REQUEST_NOT_CREATED;
  }
  const ExchangeRequest request{"FetchAccessTokenFromDeviceTokenInternal",
                                &IZaruzEndpointConfig::GetDovTokenPath,
                                GrantHeaders(),
                                FormBody({{"grant_type", "device"},
                                          {"device_id", deviceId},
                                          {"device_token", deviceToken},
                                          {"client_id", settings.client_id},
                                          {"client_secret", settings.client_secret},
                                          {"scope", settings.scope},
                                          {"locale", LibraryLocale()}}),
                                kDOVConnectorGrantRetries,
                                kDOVConnectorAccessTokenEvent};
  return RunTokenExchange(request, BadRequestRule::kErrorText, out);
}

// Trades a refresh token for a new access token. Both token fetches try this before the device
// token or the code, and they pass a refresh token that is not empty.
DOVConnectorStatus DOVConnector::FetchAccessTokenFromRefreshTokenInternal(const std::string& refreshToken,
                                                                          std::string& out) {
  if (!HasClient()) return DOV_INVALID_ARGUMENTS;
  if (GrantThrottled(refreshToken, out)) return DOV_THROTTLED;
  const DOVConnectorConfig& settings = GetConfig();
  const ExchangeRequest request{"FetchAccessTokenFromRefreshTokenInternal",
                                &IZaruzEndpointConfig::GetDovTokenPath,
                                GrantHeaders(),
                                FormBody({{"grant_type", "refresh_token"},
                                          {"refresh_token", refreshToken},
                                          {"client_id", settings.client_id},
                                          {"client_secret", settings.client_secret},
                                          {"scope", settings.scope},
                                          {"locale", LibraryLocale()}}),
                                kDOVConnectorGrantRetries,
                                kDOVConnectorAccessTokenEvent};
  // The other two grants use kErrorText. The callers of this one watch for DOV_ACCESS_DENIED,
  // which sends them on to the device token or the code.
  return RunTokenExchange(request, BadRequestRule::kRefreshDenied, out);
}

// Unlike the other two grants this one is not throttled and passes 0 for the retries: an OAuth
// authorization code is meant for a single use, so sending it again would gain nothing.
DOVConnectorStatus DOVConnector::FetchAccessTokenForAuthCodeInternal(const std::string& code, std::string& out) {
  if (!HasClient()) return DOV_INVALID_ARGUMENTS;
  const DOVConnectorConfig& settings = GetConfig();
  const ExchangeRequest request{"FetchAccessTokenForAuthCodeInternal",
                                &IZaruzEndpointConfig::GetDovTokenPath,
                                GrantHeaders(),
                                FormBody({{"grant_type", "authorization_code"},
                                          {"code", code},
                                          {"client_id", settings.client_id},
                                          {"client_secret", settings.client_secret},
                                          {"scope", settings.scope}}),
                                0,
                                kDOVConnectorAccessTokenEvent};
  return RunTokenExchange(request, BadRequestRule::kErrorText, out);
}

DOVConnectorStatus DOVConnector::FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken) {
  std::string tokenResponse;
  return FetchCachedAccessToken(deviceToken, accessToken, tokenResponse);
}

// Two lookups are chained: the device token leads to the stored refresh token, and that is the key
// of the access token. DOV_FAILURE covers a missing refresh token, a missing entry and a stale one
// alike. accessToken is written on a hit only, and tokenResponse goes straight into the lookup, so
// use it only with DOV_SUCCESS.
DOVConnectorStatus DOVConnector::FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken,
                                                        std::string& tokenResponse) {
  const std::string refreshToken = GetRefreshToken(GetConfig(), deviceToken);
  if (refreshToken.empty()) return DOV_FAILURE;
  std::string cached;
  uint64_t expiry = 0;
  GetAccessTokenFromMap(refreshToken, cached, expiry, tokenResponse);
  // An entry whose expiry equals the present time is already stale: at 1000, an expiry of 1000
  // fails and 1001 passes.
  if (!cached.empty() && expiry > NowMillis()) {
    accessToken = cached;
    return DOV_SUCCESS;
  }
  RemoveAccessToken(refreshToken);
  return DOV_FAILURE;
}

// Tries the cache, then the refresh grant, then the device grant, and stores what the answer
// brings. With force the cached access token is passed over, but a stored refresh token is still
// used. tokenResponse receives the raw answer for error statuses that are read too, so check the
// status before using it.
DOVConnectorStatus DOVConnector::FetchAccessTokenFromDeviceToken(const std::string& deviceToken,
                                                                 const std::string& deviceId,
                                                                 std::string& tokenResponse, bool force) {
  const std::string refreshToken = GetRefreshToken(GetConfig(), deviceToken);
  DOVConnectorStatus grant = DOV_SUCCESS;
  std::string answer;
  if (!refreshToken.empty()) {
    if (!force) {
      std::string scratch;
      const DOVConnectorStatus cached = FetchCachedAccessToken(deviceToken, scratch, answer);
      RuvodiLog(kDOVConnectorGrantsComponent, kLogInfo, "", "%s : FetchCachedAccessToken returned : %d",
                "FetchAccessTokenFromDeviceToken", static_cast<int>(cached));
      if (cached == DOV_SUCCESS) {
        tokenResponse = answer;
        return DOV_SUCCESS;
      }
    }
    // The old entry goes before the request, so a refresh that fails leaves no earlier access
    // token behind under this key.
    RemoveAccessToken(refreshToken);
    grant = FetchAccessTokenFromRefreshTokenInternal(refreshToken, answer);
  }
  RuvodiLog(kDOVConnectorGrantsComponent, kLogInfo, "", "%s : FetchAccessTokenFromRefreshTokenInternal returned : %d",
            "FetchAccessTokenFromDeviceToken", static_cast<int>(grant));
  // When no refresh token was stored, grant still holds its initial DOV_SUCCESS, so the empty
  // token has to be tested separately. Other refresh failures do not lead to the device grant, and
  // the stored refresh token stays.
  if (grant == DOV_ACCESS_DENIED || refreshToken.empty()) {
    // A denied refresh token is forgotten first; otherwise the next call would try it again even
    // if the device grant below fails.
    RemoveRefreshToken(GetConfig(), deviceToken);
    if (deviceToken.empty()) return DOV_INVALID_ARGUMENTS;
    grant = FetchAccessTokenFromDeviceTokenInternal(deviceToken, deviceId, answer);
  }
  if (!DOVConnectorAnswerIsRead(grant)) return grant;

  tokenResponse = answer;
  DOVTokenResponse parsed;
  ParseDOVFetchAccessTokenResponse(answer, parsed);
  // The refresh token is saved even when the answer holds an error or no access token. The access
  // token has stricter conditions and is filed under the new refresh token, because that is the
  // one the next lookup will find for this device token.
  if (!parsed.refresh_token.empty()) {
    SaveRefreshToken(GetConfig(), deviceToken, parsed.refresh_token);
    if (parsed.error.empty() && parsed.expires_in != 0 && !parsed.access_token.empty())
      SaveAccessToken(parsed.refresh_token, parsed.access_token,
                      DOVConnectorExpiryAfter(NowMillis(), parsed.expires_in), answer);
  }
  // Must come before the two checks below: an answer with both an error and a jump URL asks for a
  // further step by the user agent, and mapping it as a plain denial would lose that.
  if (!parsed.error.empty() && !parsed.jump.empty()) return DOV_JUMP_URL_REQUIRED;
  if (grant == DOV_ACCESS_DENIED) return MapDOVErrorText(parsed.error);
  // An answer without an access token (not JSON, or no "access_token") is
  // no success, whatever its HTTP code said.
  if (grant == DOV_SUCCESS && parsed.access_token.empty()) return DOV_FAILURE;
  return grant;
}

// Here the caller supplies the refresh token and gets the new one back in outRefreshToken; this
// method does not save it under a device token.
DOVConnectorStatus DOVConnector::FetchAccessTokenForAuthCode(const std::string& code,
                                                             const std::string& refreshToken,
                                                             std::string& tokenResponse,
                                                             std::string& outRefreshToken, uint64_t& expiry) {
  DOVConnectorStatus grant = DOV_SUCCESS;
  std::string answer;
  if (!refreshToken.empty()) {
    std::string scratch;
    GetAccessTokenFromMap(refreshToken, scratch, expiry, answer);
    // Stale when the expiry is not after now, as everywhere in the caches.
    if (expiry <= NowMillis()) {
      RemoveAccessToken(refreshToken);
      grant = FetchAccessTokenFromRefreshTokenInternal(refreshToken, answer);
    }
  }
  if (grant == DOV_ACCESS_DENIED || refreshToken.empty()) {
    // Checked this late on purpose of the flow: a call whose refresh token works needs no code.
    if (code.empty()) return DOV_INVALID_ARGUMENTS;
    grant = FetchAccessTokenForAuthCodeInternal(code, answer);
  }
  if (!DOVConnectorAnswerIsRead(grant)) return grant;

  tokenResponse = answer;
  DOVTokenResponse parsed;
  ParseDOVFetchAccessTokenResponse(answer, parsed);
  // Left unchanged when the answer brings no refresh token, so the caller's earlier value
  // survives.
  if (!parsed.refresh_token.empty()) outRefreshToken = parsed.refresh_token;
  expiry = parsed.expires_in;
  if (!parsed.refresh_token.empty() && parsed.expires_in != 0 && !parsed.access_token.empty() &&
      parsed.error.empty())
    SaveAccessToken(parsed.refresh_token, parsed.access_token,
                    DOVConnectorExpiryAfter(NowMillis(), parsed.expires_in), answer);
  if (!parsed.error.empty() && !parsed.jump.empty()) return DOV_JUMP_URL_REQUIRED;
  if (grant == DOV_SUCCESS && parsed.access_token.empty()) return DOV_FAILURE;
  return grant;
}

// Passes force as true, so a cached access token is not used. accessToken changes only for success
// or a required jump, and in the jump case it may become empty. workflow is written only for the
// jump.
DOVConnectorStatus DOVConnector::FetchAccessToken(const std::string& deviceToken, const std::string& deviceId,
                                                  std::string& accessToken, std::string& workflow) {
  std::string answer;
  const DOVConnectorStatus status = FetchAccessTokenFromDeviceToken(deviceToken, deviceId, answer, true);
  if (status == DOV_SUCCESS || status == DOV_JUMP_URL_REQUIRED) {
    DOVTokenResponse parsed;
    if (ParseDOVFetchAccessTokenResponse(answer, parsed) == DOV_SUCCESS) accessToken = parsed.access_token;
    if (status == DOV_JUMP_URL_REQUIRED) {
      workflow.clear();
      // The result can be ignored: DOV_JUMP_URL_REQUIRED is returned only for an answer whose jump
      // is not empty, the one thing this call refuses.
      GetJumpUrlWorkflow(parsed.jump, parsed.redirect_uri, workflow);
    }
  }
  return status;
}

// Same course as FetchAccessToken, but hands out the whole parsed record instead of the access
// token alone.
DOVConnectorStatus DOVConnector::FetchAccessTokenResponse(const std::string& deviceToken,
                                                          const std::string& deviceId, DOVTokenResponse& response,
                                                          std::string& workflow) {
  std::string answer;
  const DOVConnectorStatus status = FetchAccessTokenFromDeviceToken(deviceToken, deviceId, answer, true);
  if (status == DOV_SUCCESS || status == DOV_JUMP_URL_REQUIRED) {
    DOVTokenResponse parsed;
    if (ParseDOVFetchAccessTokenResponse(answer, parsed) == DOV_SUCCESS) response = parsed;
    if (status == DOV_JUMP_URL_REQUIRED) {
      workflow.clear();
      GetJumpUrlWorkflow(parsed.jump, parsed.redirect_uri, workflow);
    }
  }
  return status;
}

// Fills a local record and assigns it at the end, so response stays untouched unless DOV_SUCCESS
// is returned. Success says only that the text was readable: missing members become empty strings
// or 0, and callers must test the fields they need.
DOVConnectorStatus DOVConnector::ParseDOVFetchAccessTokenResponse(const std::string& text,
                                                                  DOVTokenResponse& response) {
  if (text.empty()) return DOV_INVALID_ARGUMENTS;
  // A member of the wrong type (an object where text belongs, text where the
  // lifetime belongs) fails the whole answer: no half-read record goes out.
  try {
    Json::Value parsed;
    const Json::Value& root = parsed;  // reading never adds members
    // A root of null reads like an object without members: every field empty.
    if (zevozo::ParseJsonDocument(text, parsed) && (parsed.isObject() || parsed.isNull())) {
      DOVTokenResponse read;
      read.access_token = root["access_token"].asString();
      read.refresh_token = root["refresh_token"].asString();
      // JsonCpp throws for a negative number or for text here, which ends in DOV_PARSE_FAILED. A
      // missing member gives 0, and callers do not cache a token with that lifetime.
      read.expires_in = root["expires_in"].asUInt64();
      read.jump = root["jump"].asString();
      read.error = root["error"].asString();
      read.redirect_uri = root["redirect_uri"].asString();
      read.userId = root["userId"].asString();
      // Falls back to userId only when the member is absent; an authId that is present but null
      // reads as empty.
      read.authId = root.isMember("authId") ? root["authId"].asString() : read.userId;
      read.email = root["email"].asString();
      read.last_name = root["last_name"].asString();
      read.first_name = root["first_name"].asString();
      read.account_type = root["account_type"].asString();
      read.countryCode = root["countryCode"].asString();
      read.displayName = root["displayName"].asString();
      response = read;
      return DOV_SUCCESS;
    }
  } catch (const std::exception&) {
  }
  RuvodiLog(kDOVConnectorGrantsComponent, kLogError, "", "%s : Parsing Failed", "ParseDOVFetchAccessTokenResponse");
  return DOV_PARSE_FAILED;
}

}  // namespace zaruz::ruvodi::internal
