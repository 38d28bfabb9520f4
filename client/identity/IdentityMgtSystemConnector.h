#pragma once
// The client library's client of the identity service: token grants with
// their process-wide caches, the user profile, continue (jump) tokens,
// device-token revocation and the service's sign-in and sign-out addresses.
// DOVConnector is the one implementation; fakes implement this interface.
//
// A connector owns its settings record (given at construction, never
// changed). Everything that must outlive one call (tokens, profiles, throttle
// states) lives in tables shared by every connector of the process.
// Operations run on the calling thread and block during their exchanges.
// Out arguments are overwritten as each operation states; none throws.

#include <cstdint>
#include <memory>
#include <string>

#include "client/identity/DOVConnectorConfig.h"
#include "client/identity/DOVConnectorStatus.h"
#include "client/identity/DOVTokenResponse.h"

namespace zaruz::ruvodi::internal {

class IdentityMgtSystemConnector {
 public:
  IdentityMgtSystemConnector(const IdentityMgtSystemConnector&) = delete;
  IdentityMgtSystemConnector& operator=(const IdentityMgtSystemConnector&) = delete;

  // An access token for the device token: from the caches, by a refresh-token
  // grant, or by a device-token grant. The out text is the raw token answer
  // (parse it with ParseDOVFetchAccessTokenResponse). Force skips the cached
  // access token.
  virtual DOVConnectorStatus FetchAccessTokenFromDeviceToken(const std::string& deviceToken,
                                                             const std::string& deviceId,
                                                             std::string& tokenResponse, bool force) = 0;
  // The web-workflow text that sends the user through jumpUrl; an empty
  // interceptUrl gives the library's default redirect address. 0, or 6 for an
  // empty jump URL (out text untouched).
  virtual DOVConnectorStatus GetJumpUrlWorkflow(const std::string& jumpUrl, const std::string& interceptUrl,
                                                std::string& workflow) = 0;
  // The cached access token of the device token while it is fresh: 0, else 42.
  virtual DOVConnectorStatus FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken) = 0;
  virtual DOVConnectorStatus FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken,
                                                    std::string& tokenResponse) = 0;
  // Exchanges an authorization code (or refreshes refreshToken). The refresh
  // token of the answer is handed out, never cached by device; expiry is the
  // cached access token's expiry on the way in (milliseconds since 1970) and
  // the answer's expires_in on the way out.
  virtual DOVConnectorStatus FetchAccessTokenForAuthCode(const std::string& code, const std::string& refreshToken,
                                                         std::string& tokenResponse, std::string& outRefreshToken,
                                                         uint64_t& expiry) = 0;
  // Always a network exchange. With status 18 the workflow text describes the
  // web page the user must pass.
  virtual DOVConnectorStatus FetchAccessToken(const std::string& deviceToken, const std::string& deviceId,
                                              std::string& accessToken, std::string& workflow) = 0;
  virtual DOVConnectorStatus FetchAccessTokenResponse(const std::string& deviceToken, const std::string& deviceId,
                                                      DOVTokenResponse& response, std::string& workflow) = 0;
  // The raw profile JSON of the access token's user; cached per token for
  // the lifetime the service announces. Force skips a fresh cached profile.
  virtual DOVConnectorStatus FetchProfile(const std::string& accessToken, std::string& profile, bool force) = 0;
  // Revokes the device token and every token issued from it; on success every
  // cache of the process is emptied.
  virtual DOVConnectorStatus RevokeDeviceToken(const std::string& deviceToken) = 0;
  // Empties the token, profile and throttle tables of the whole process.
  virtual void ClearCaches() = 0;
  // Asks for a continue token of a target client; the out text is the answer
  // (read it with ParseDOVFetchContinueTokenResponse). Empty optional targets
  // are left out of the request.
  virtual DOVConnectorStatus FetchContinueToken(const std::string& accessToken, const std::string& targetClientId,
                                                const std::string& targetScope,
                                                const std::string& targetRedirectUri,
                                                const std::string& targetResponseType, std::string& response) = 0;
  // 0, 1 for an empty text (record untouched), 12 for text that is not JSON or
  // a member of the wrong type.
  virtual DOVConnectorStatus ParseDOVFetchAccessTokenResponse(const std::string& text,
                                                              DOVTokenResponse& response) = 0;
  // 0, 1 for an empty text, 12 for text that is not JSON (jump URL untouched).
  virtual DOVConnectorStatus ParseDOVFetchContinueTokenResponse(const std::string& text,
                                                                std::string& jumpUrl) = 0;
  // Borrowed: valid for the connector's life.
  virtual const DOVConnectorConfig& GetConfig() const { return *config_; }
  virtual ~IdentityMgtSystemConnector() = default;
  // The identity service's sign-in and sign-out addresses for this client.
  virtual std::string GetAuthorizeUrl(const std::string& deviceId) = 0;
  virtual std::string GetLogoutUrl() = 0;
  // Whether the throttle gate applies to this connector's requests (off
  // after construction).
  virtual void SetThrottling(bool enabled) = 0;

 protected:
  // A null record is replaced by an empty one, so GetConfig is always valid.
  explicit IdentityMgtSystemConnector(std::unique_ptr<DOVConnectorConfig> config)
      : config_(config ? std::move(config) : std::make_unique<DOVConnectorConfig>()) {}

 private:
  const std::unique_ptr<const DOVConnectorConfig> config_;
};

}  // namespace zaruz::ruvodi::internal
