#pragma once
// The identity service played by the scripted server (http/scripted_server.py):
// its form-POST routes (token, profile, invalidate token, jump token) and the
// authorize and logout addresses, which answer with redirects. One token path
// answers each grant its own way: its three routes differ by the grant_type
// form field of the body. Each answer list is played in order, the last one
// repeating; the request log is the record of what arrived (RequestsTo).
//
// Tokens are JWT-shaped like the service's: three base64url parts, a header
// and a payload of JSON (so each begins "eyJ") and a signature nobody checks.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zztestbed {

constexpr const char* kDovTokenPath = "/dov/token/v1";
constexpr const char* kDovProfilePath = "/dov/profile/v1";
constexpr const char* kDovInvalidateTokenPath = "/dov/invalidate_token/v1";
constexpr const char* kDovJumpTokenPath = "/dov/jumptoken/v1";
constexpr const char* kDovAuthorizePath = "/dov/authorize/v1";
constexpr const char* kDovLogoutPath = "/dov/logout/v1";

// base64url(header) "." base64url(payload) "." base64url(signature), no padding.
std::string JwtShapedToken(const Json::Value& payload);

// A device token whose payload holds id, user_id, device_id and client_id.
std::string StandInDeviceToken(const std::string& id, const std::string& userId, const std::string& deviceId,
                               const std::string& clientId);

// A JWT-shaped access token told apart by its id.
std::string StandInAccessToken(const std::string& id);

// An answer with a JSON body (written compactly) and Content-Type
// application/json; further headers as [name, value] pairs.
Json::Value JsonAnswer(int status, const Json::Value& body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

// An answer with the body as it stands and no headers.
Json::Value PlainAnswer(int status, const std::string& body);

// The answer with these headers added, in order.
Json::Value WithHeaders(Json::Value answer, const std::vector<std::pair<std::string, std::string>>& headers);

// The token answer of a grant: 200 with access_token, refresh_token,
// expires_in (milliseconds, as the service counts) and the user's facts.
Json::Value TokenAnswer(const std::string& accessToken, const std::string& refreshToken,
                        uint64_t expiresInMillis = 86400000);

// The profile answer: 200 with the user's profile JSON and, unless the
// text is empty, that "Cache-Control" header (the service's lifetime).
Json::Value ProfileAnswer(const std::string& userId, const std::string& cacheControl = "max-age=300");

// {"error": text} with the status (400 unless told).
Json::Value ErrorAnswer(const std::string& error, int status = 400);

struct IdentityServiceAnswers {
  std::vector<Json::Value> deviceGrant{TokenAnswer(StandInAccessToken("device-grant"), "refresh-1")};
  std::vector<Json::Value> refreshGrant{TokenAnswer(StandInAccessToken("refresh-grant"), "refresh-1")};
  std::vector<Json::Value> authorizationCodeGrant{TokenAnswer(StandInAccessToken("code-grant"), "refresh-code")};
  std::vector<Json::Value> profile{ProfileAnswer("user-1")};
  std::vector<Json::Value> invalidateToken{JsonAnswer(200, Json::Value(Json::objectValue))};
  std::vector<Json::Value> jumpToken;  // 200 {"jump": "https://jump.zaruz.example/continue"} when empty
  // Where authorize and logout send the browser; authorize appends
  // "?device_token=<authorizedDeviceToken>", or "?error=access_denied" when
  // that is empty.
  std::string redirectUri = "https://installer.zaruz.example/ruvodi/signin-complete";
  std::string authorizedDeviceToken = StandInDeviceToken("dt-1", "user-1", "device-1", "client-1");
};

std::string IdentityServiceScript(const IdentityServiceAnswers& answers = IdentityServiceAnswers());

}  // namespace zztestbed
