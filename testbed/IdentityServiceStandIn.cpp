/*
 * Builds the JSON script by which the scripted server plays the identity service. Small builders
 * make answers (status, body, headers) and tokens; IdentityServiceScript sorts the answer lists of
 * an IdentityServiceAnswers into POST routes, adds the two GET redirects and serializes the whole.
 * An answer's body is itself JSON turned into a string, so it is encoded once as a body and again
 * as part of the script. The functions share no state, and equal input gives equal text.
 */
#include "testbed/IdentityServiceStandIn.h"

#include <openssl/evp.h>

#include <utility>

namespace zztestbed {

namespace {

std::string IdentityStandInBase64Url(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a closing
  // NUL. Four bytes need 4 * 2 + 1 = 9; it returns 8, the resize drops the NUL, and stripping the
  // two padding signs leaves 6.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string IdentityStandInCompact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  // An empty indentation makes jsoncpp write everything on one line, without spaces or line
  // breaks.
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// A null grantType leaves the route without a form condition; otherwise the route names the
// grant_type value that the body has to carry.
Json::Value IdentityStandInRoute(const std::string& path, const char* grantType,
                                 const std::vector<Json::Value>& answers) {
  Json::Value route;
  route["path"] = path;
  route["method"] = "POST";
  if (grantType) route["form"]["grant_type"] = grantType;
  // Set explicitly so that an empty answer list still appears as an empty array instead of a
  // missing key.
  route["responses"] = Json::Value(Json::arrayValue);
  for (const Json::Value& answer : answers) route["responses"].append(answer);
  return route;
}

Json::Value IdentityStandInRedirect(const std::string& path, const std::string& location) {
  Json::Value answer;
  answer["status"] = 302;
  // Each header is a [name, value] array inside the "headers" array, the same shape that
  // WithHeaders builds. Appending to a null Json::Value turns it into an array.
  Json::Value header(Json::arrayValue);
  header.append("Location");
  header.append(location);
  answer["headers"].append(header);
  Json::Value route;
  route["path"] = path;
  route["method"] = "GET";
  route["responses"].append(answer);
  return route;
}

}  // namespace

std::string JwtShapedToken(const Json::Value& payload) {
  Json::Value header;
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  const std::string signed_ = IdentityStandInBase64Url(IdentityStandInCompact(header)) + "." +
                              IdentityStandInBase64Url(IdentityStandInCompact(payload));
  // The third part is plain text made from the first two, so no key is needed and tokens with
  // different payloads differ in it as well.
  return signed_ + "." + IdentityStandInBase64Url("stand-in signature of " + signed_);
}

std::string StandInDeviceToken(const std::string& id, const std::string& userId, const std::string& deviceId,
                               const std::string& clientId) {
  Json::Value payload;
  payload["id"] = id;
  payload["user_id"] = userId;
  payload["device_id"] = deviceId;
  payload["client_id"] = clientId;
  payload["type"] = "device_token";
  return JwtShapedToken(payload);
}

std::string StandInAccessToken(const std::string& id) {
  Json::Value payload;
  payload["id"] = id;
  payload["type"] = "access_token";
  return JwtShapedToken(payload);
}

Json::Value PlainAnswer(int status, const std::string& body) {
  Json::Value answer;
  answer["status"] = status;
  answer["body"] = body;
  answer["headers"] = Json::Value(Json::arrayValue);
  return answer;
}

// Takes the answer by value, so the caller's own stays as it was. Headers are appended, never
// replaced: a name that is already there appears twice.
Json::Value WithHeaders(Json::Value answer, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    Json::Value pair(Json::arrayValue);
    pair.append(name);
    pair.append(value);
    answer["headers"].append(pair);
  }
  return answer;
}

Json::Value JsonAnswer(int status, const Json::Value& body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  // Content-Type goes in first, so the caller's headers follow it in the order given.
  Json::Value answer =
      WithHeaders(PlainAnswer(status, IdentityStandInCompact(body)), {{"Content-Type", "application/json"}});
  return WithHeaders(answer, headers);
}

Json::Value TokenAnswer(const std::string& accessToken, const std::string& refreshToken, uint64_t expiresInMillis) {
  Json::Value body;
  body["access_token"] = accessToken;
  body["refresh_token"] = refreshToken;
  body["expires_in"] = Json::UInt64(expiresInMillis);
  body["token_type"] = "bearer";
  body["userId"] = "user-1";
  body["first_name"] = "Ada";
  body["last_name"] = "Example";
  body["email"] = "ada@example.com";
  body["countryCode"] = "DE";
  body["displayName"] = "Ada Example";
  body["account_type"] = "type1";
  // What the installer's profile parse reads besides the above.
  body["authId"] = "user-1";
  Json::Value account;
  account["serviceLevel"] = "CS_LVL_1";
  account["serviceCode"] = "zadarizizo_svc";
  // Appending to the absent key creates the array, so the body carries a list of one account.
  body["serviceAccounts"].append(account);
  return JsonAnswer(200, body);
}

Json::Value ProfileAnswer(const std::string& userId, const std::string& cacheControl) {
  Json::Value body;
  body["userId"] = userId;
  body["authId"] = userId;
  body["email"] = userId + "@example.com";
  body["first_name"] = "Ada";
  body["last_name"] = "Example";
  body["countryCode"] = "DE";
  body["account_type"] = "type1";
  // An empty text leaves the header out altogether, which differs from sending it with an empty
  // value.
  if (cacheControl.empty()) return JsonAnswer(200, body);
  return JsonAnswer(200, body, {{"Cache-Control", cacheControl}});
}

Json::Value ErrorAnswer(const std::string& error, int status) {
  Json::Value body;
  body["error"] = error;
  return JsonAnswer(status, body);
}

std::string IdentityServiceScript(const IdentityServiceAnswers& answers) {
  // Copied because the answers are const and an empty list is filled with the default here.
  std::vector<Json::Value> jump = answers.jumpToken;
  if (jump.empty()) {
    Json::Value body;
    body["jump"] = "https://jump.zaruz.example/continue";
    jump.push_back(JsonAnswer(200, body));
  }
  Json::Value script;
  // These three routes share path and method, so only the grant_type value tells them apart.
  script["routes"].append(IdentityStandInRoute(kDovTokenPath, "device", answers.deviceGrant));
  script["routes"].append(IdentityStandInRoute(kDovTokenPath, "refresh_token", answers.refreshGrant));
  script["routes"].append(IdentityStandInRoute(kDovTokenPath, "authorization_code", answers.authorizationCodeGrant));
  script["routes"].append(IdentityStandInRoute(kDovProfilePath, nullptr, answers.profile));
  script["routes"].append(IdentityStandInRoute(kDovInvalidateTokenPath, nullptr, answers.invalidateToken));
  script["routes"].append(IdentityStandInRoute(kDovJumpTokenPath, nullptr, jump));
  // The result is appended as a query string, for example redirectUri followed by
  // "?error=access_denied", so redirectUri must not have a query of its own. The token goes in
  // unescaped; the base64url alphabet and dots need no escaping there.
  const std::string authorized = answers.authorizedDeviceToken.empty()
                                     ? "?error=access_denied"
                                     : "?device_token=" + answers.authorizedDeviceToken;
  script["routes"].append(IdentityStandInRedirect(kDovAuthorizePath, answers.redirectUri + authorized));
  script["routes"].append(IdentityStandInRedirect(kDovLogoutPath, answers.redirectUri));
  // The default writer indents the script, but the compact bodies are already strings inside it
  // and keep their form.
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

}  // namespace zztestbed
