#pragma once
// The identity connector (IdentityMgtSystemConnector) over the library's HTTP
// requests, and the process-wide tables every connector shares:
//
//   refresh tokens   (client id, secret, scope, device token) -> refresh token
//   access tokens    refresh token -> {access token, token answer, expiry}
//   profiles         access token -> {profile text, expiry}
//   throttle states  request key -> ThrottledRequestState
//
// Expiries are wall-clock milliseconds of the library clock; an entry is
// fresh while its expiry is greater than now. Each table has its own mutex,
// held for one map operation (and for the found/not-found line of a cache
// lookup). Lock order: refresh-token mutex, access-token mutex, LogCallMutex;
// throttle-state mutex, a state's own mutex, LogCallMutex.
//
// The connector object holds only its settings and its throttling flag, so
// short-lived connectors made for one call share what earlier ones learned.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "client/identity/IdentityMgtSystemConnector.h"
#include "client/platform/HttpRequestParams.h"

namespace zaruz::ruvodi::internal {

class IZaruzEndpointConfig;

class DOVConnector : public IdentityMgtSystemConnector {
 public:
  // Throttle kinds of the gate.
  enum ThrottleKind : int { kThrottleProfile = 0, kThrottleAccessToken = 1, kThrottleContinueToken = 2 };

  explicit DOVConnector(std::unique_ptr<DOVConnectorConfig> config);
  ~DOVConnector() override;

  DOVConnectorStatus FetchAccessTokenFromDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                                     std::string& tokenResponse, bool force) override;
  DOVConnectorStatus GetJumpUrlWorkflow(const std::string& jumpUrl, const std::string& interceptUrl,
                                        std::string& workflow) override;
  DOVConnectorStatus FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken) override;
  DOVConnectorStatus FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken,
                                            std::string& tokenResponse) override;
  DOVConnectorStatus FetchAccessTokenForAuthCode(const std::string& code, const std::string& refreshToken,
                                                 std::string& tokenResponse, std::string& outRefreshToken,
                                                 uint64_t& expiry) override;
  DOVConnectorStatus FetchAccessToken(const std::string& deviceToken, const std::string& deviceId,
                                      std::string& accessToken, std::string& workflow) override;
  DOVConnectorStatus FetchAccessTokenResponse(const std::string& deviceToken, const std::string& deviceId,
                                              DOVTokenResponse& response, std::string& workflow) override;
  DOVConnectorStatus FetchProfile(const std::string& accessToken, std::string& profile, bool force) override;
  DOVConnectorStatus RevokeDeviceToken(const std::string& deviceToken) override;
  void ClearCaches() override;
  DOVConnectorStatus FetchContinueToken(const std::string& accessToken, const std::string& targetClientId,
                                        const std::string& targetScope, const std::string& targetRedirectUri,
                                        const std::string& targetResponseType, std::string& response) override;
  DOVConnectorStatus ParseDOVFetchAccessTokenResponse(const std::string& text, DOVTokenResponse& response) override;
  DOVConnectorStatus ParseDOVFetchContinueTokenResponse(const std::string& text, std::string& jumpUrl) override;
  std::string GetAuthorizeUrl(const std::string& deviceId) override;
  std::string GetLogoutUrl() override;
  void SetThrottling(bool enabled) override;
  bool IsThrottlingEnabled() const { return throttlingEnabled_; }

  // The tables, for every connector of the process. Lookups of missing keys
  // give empty texts and expiry 0.
  static std::string GetRefreshToken(const DOVConnectorConfig& settings, const std::string& deviceToken);
  static void SaveRefreshToken(const DOVConnectorConfig& settings, const std::string& deviceToken,
                               const std::string& refreshToken);
  // Also drops the access-token entry of the refresh token it removes.
  static void RemoveRefreshToken(const DOVConnectorConfig& settings, const std::string& deviceToken);
  // Copies the entry without judging its freshness.
  static void GetAccessTokenFromMap(const std::string& refreshToken, std::string& accessToken, uint64_t& expiry,
                                    std::string& tokenResponse);
  static void SaveAccessToken(const std::string& refreshToken, const std::string& accessToken, uint64_t expiry,
                              const std::string& tokenResponse);
  static void RemoveAccessToken(const std::string& refreshToken);
  // True on a hit; copies the entry without judging its freshness.
  static bool GetDOVProfileFromMap(const std::string& accessToken, std::string& profile, uint64_t& expiry);
  static void SaveProfile(const std::string& accessToken, const std::string& profile, uint64_t expiry);
  static void RemoveProfile(const std::string& accessToken);
  // Empties all four tables of the process (what ClearCaches does).
  static void ClearAllTables();
  // How many throttle states the process keeps.
  static size_t ThrottleStateCount();

  // "|v1|v2|...|vN|" hashed to 64 bits, as unsigned decimal text.
  static std::string MakeRequestKey(const std::vector<std::string>& values);
  // 0 (send) or 41 (refused, with an ERROR line). Without throttling always 0,
  // and no state is read or made.
  DOVConnectorStatus ThrottleRequest(const std::string& requestKey, int kind);

  // The "error" member of a JSON answer body; "" when there is none.
  static std::string ExtractErrorText(const std::string& body);
  // The status of an HTTP 400 answer's error text; 39 for unknown or "".
  static DOVConnectorStatus MapDOVErrorText(const std::string& errorText);
  // {"Retry-After": seconds} from the "Retry-After" (else "retry-after")
  // header into the out text; false, text untouched, without a leading number.
  static bool ExtractRetryAfterValueFromDovResponseHeader(const HttpFieldList& headers, std::string& text);
  // The first non-empty value of the name as given, in lower case, in upper case.
  static std::string GetResponseHeaderAnyCase(const HttpFieldList& headers, const std::string& name);
  // "Now" of the caches: wall-clock milliseconds of the library clock, never negative.
  static uint64_t NowMillis();

 private:
  // How an operation turns an HTTP 400 answer into a status.
  enum class BadRequestRule { kErrorText, kRefreshDenied };
  using EndpointPath = std::string (IZaruzEndpointConfig::*)() const;

  struct ExchangeRequest {
    const char* operation;  // the operation's name in log lines
    EndpointPath path;
    HttpFieldList headers;
    std::string body;
    int retries;
    int eventSubtype;
  };
  struct ExchangeOutcome {
    std::string path;  // the endpoint path alone, for the network event
    HttpRequestStatus requestStatus = HttpRequestStatus::NOT_RUN;
    uint16_t httpCode = 65535;
    std::string body;
    HttpFieldList headers;
  };

  // Builds and sends the request (steps up to the send). False when no
  // request could be made (logged; nothing else happens).
  bool SendExchange(const ExchangeRequest& request, ExchangeOutcome& outcome);
  // A request status other than an answer's -> status (429 as 40, without
  // its Retry-After step; 42 for what has no status of its own).
  static DOVConnectorStatus TransportStatus(HttpRequestStatus status);
  // The common translation of a sent exchange into a status; writes the out
  // text as the rule says.
  DOVConnectorStatus MapRequestStatus(const char* operation, BadRequestRule rule, const ExchangeOutcome& outcome,
                                      std::string& out);
  // The network event and the response line of a sent exchange.
  void FinishExchange(const char* operation, int eventSubtype, DOVConnectorStatus status,
                      const ExchangeOutcome& outcome);
  void ReportNetworkEvent(int subtype, DOVConnectorStatus status, uint16_t httpCode,
                          HttpRequestStatus requestStatus, const std::string& path, const std::string& debugId);
  void LogHttpResponse(const char* operation, HttpRequestStatus requestStatus, uint16_t httpCode,
                       const std::string& errorText, const std::string& debugId);
  // The exchange with the common translation, event and line; a grant
  // answered with anything but HTTP 200 fails (42).
  DOVConnectorStatus RunTokenExchange(const ExchangeRequest& request, BadRequestRule rule, std::string& out);

  DOVConnectorStatus FetchAccessTokenFromDeviceTokenInternal(const std::string& deviceToken,
                                                             const std::string& deviceId, std::string& out);
  DOVConnectorStatus FetchAccessTokenFromRefreshTokenInternal(const std::string& refreshToken, std::string& out);
  DOVConnectorStatus FetchAccessTokenForAuthCodeInternal(const std::string& code, std::string& out);
  HttpFieldList GrantHeaders() const;
  // True when the text is a JSON object (read with the default settings).
  static bool ParseJsonObject(const std::string& text, Json::Value& root);
  // True, with the out text cleared, when the gate refuses the token's grant.
  bool GrantThrottled(const std::string& token, std::string& out);
  // name "=" FormUrlEncode(value) pairs joined by "&".
  static std::string FormBody(const QueryPairs& pairs);
  // The configuration's user agent ("" without one); the application's locale, else "en_US".
  static std::string LibraryUserAgent();
  static std::string LibraryLocale();
  // Whether client id, secret and scope are all set.
  bool HasClient() const;

  bool throttlingEnabled_ = false;
  const std::string tag_ = "DOVConnector";
};

}  // namespace zaruz::ruvodi::internal
