#pragma once
// The installer's sign-in facade (app/ports/UserProfilePort.h): owns the wrapper over
// the sign-in library, moves proxy credentials between the installer and the
// library, turns a device token into a signed-in user with a profile, talks
// to the identity and delegation services directly for the sign-in page
// parameters, the browser sign-in URLs, the code exchange and the user's
// organisations, and checks the network against the download CDN.
//
// Threads: the workflow thread and the view side call it. The profile fields
// are kept under a lock and read through copies (the access token and the
// device token included); the network state is atomic. Secrets (tokens,
// client secrets, the token answer) are never logged.

#include <json/json.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ports/UserProfilePort.h"
#include "core/HTTPConnectorRequest.h"
#include "signin/RuvodiWrapper.h"
#include "signin/SignInEnvironment.h"
#include "zz/InstallerVersion.h"

namespace zzsignin {

struct UserProfileSettings {
  // The identity settings of an environment text; none: SignInEnvironmentFor.
  std::function<SignInEnvironment(const std::string& environment)> environment;
  // Read when used (the configuration is loaded after the profile is made):
  // the package download CDN's base URL (scheme, host, port), the
  // configuration's context id (may be empty) and the installer's locale.
  std::function<std::string()> cdnBaseUrl;
  std::function<std::string()> contextId;
  std::function<std::string()> locale;
  // The installer's proxy credentials, read for each request.
  std::function<zzapp::ProxyCredentials()> proxyCredentials;
  // The wrapper's settings; its environment flag follows initialize.
  RuvodiWrapperSettings wrapper;
  SignInLibraryMaker makeLibrary;
};

class UserProfile : public zzapp::UserProfile {
 public:
  static constexpr const char* kHealthCheckPath = "/ZaruzESD/ZOR/healthcheck";
  // The sign-in page's state parameter: {"ac":"RAVorezuvav","av":"<version>"}.
  static constexpr const char* kVoriroState =
      "{\"ac\":\"RAVorezuvav\",\"av\":\"" ZZ_INSTALLER_VERSION "\"}";

  explicit UserProfile(UserProfileSettings settings);
  ~UserProfile() override;

  void initialize(const std::string& environment) override;
  bool isRuvodiInitialized() override;
  int getNetworkState(bool liveCheck) override;
  int checkNetworkAgain() override;
  bool getProxyCredentials(zzapp::ProxyCredentials& out) override;
  std::string workflowServiceUrl() override;
  void setProxyCredentials(const zzapp::ProxyCredentials& credentials) override;
  bool checkIfUserLoggedIn() override;
  zzapp::DeviceTokenResult storeDeviceTokenAndGetUserProfile() override;
  bool isType1Account() override;
  zzapp::UserProfileFields getProfileFields() override;
  std::string getAccessToken() override;
  std::string getVoriroUrl(std::string& error) override;
  bool getWebSSOUrls(std::string& internalUrl, std::string& externalUrl) override;
  bool getDeviceTokenFromAuthCode(const std::string& code) override;

  std::string getDeviceId();
  void parseUserProfile(const std::string& profile);
  // The stored profile text (with the merged organisation ids).
  std::string profileText();
  // The organisation ids walk: texts at ".orgRef.ident" below the root or an
  // array element, appended to `ids`.
  static bool collectOrgIds(const Json::Value& value, const std::string& path, std::string& text,
                            std::vector<std::string>& ids);
  // The text before the last "@", the whole id without one.
  static std::string userGuidFromUserId(const std::string& userId);

  RuvodiWrapper* wrapper() { return wrapper_.get(); }
  const SignInEnvironment& environment() const { return environment_; }

 private:
  void appendAdditionalVoriroURLParams(std::string& url);
  void fetchOrganizations();
  bool parseDOVOrganizationsAPIResponse(const std::string& text);
  int serverCallForNetworkCheck(const std::string& url, const std::string& method, std::string& code,
                                std::string& description);
  void sendNetworkCheckEvent(const std::string& code, const std::string& description);
  // One request with the installer's proxy credentials: the connector's
  // result; the body is filled on 0 (and on an HTTP error status).
  int send(const std::string& method, const std::string& url, const zevozo::HTTPHeaderMap& headers,
           const std::string& body, int timeoutSeconds, std::string& answer);
  zzapp::IngestWrapper* ingest();
  static std::string settingText(const std::function<std::string()>& setting);

  UserProfileSettings settings_;
  SignInEnvironment environment_;
  std::unique_ptr<RuvodiWrapper> wrapper_;
  std::atomic<int> networkState_{zzapp::kNetworkUnknown};

  std::mutex mutex_;  // the fields below
  std::string voriroUrl_;
  std::string deviceId_;
  std::string profileText_;
  std::string userId_;
  std::string userGuid_;
  std::string email_;
  std::string countryCode_;
  std::string accountType_;
  std::string authId_;
  std::string accessToken_;
  std::string serviceLevel_;
  std::string serviceCode_;
  std::vector<std::string> orgIds_;
  std::string orgIdsText_;
  bool orgsFetched_ = false;
};

}  // namespace zzsignin
