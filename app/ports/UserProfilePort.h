#pragma once
// UserProfile: the installer's sign-in front end as the application core uses
// it. The sign-in subsystem implements it; InertServices.h has the stand-in.

#include <mutex>
#include <string>

#include "app/ServiceTypes.h"

namespace zzapp {

enum NetworkState {
  kNetworkUnknown = 0,
  kNetworkOnline = 1,
  kNetworkProxyAuthenticationNeeded = 2,
  kNetworkOffline = 3,
};

// storeDeviceTokenAndGetUserProfile's answer: status 0 or -1 and a detail text
// ("deviceToken-empty", "storeDeviceToken-failed",
// "getDOVUserProfile-failed : ...").
struct DeviceTokenResult {
  int status = -1;
  std::string detail;
};

// Profile fields of the signed-in user; empty when unknown.
struct UserProfileFields {
  // The signed-in user's e-mail address (the privacy notice's consent event
  // and the page's profile).
  std::string email;
  std::string accountId;
  std::string userGuid;
  std::string serviceLevel;
  std::string serviceCode;
  std::string countryCode;
  // Read by the analytics events.
  std::string authId;           // the user's authentication id
  std::string accountType;
  std::string organizationIds;  // the organisation ids joined by commas
  std::string clientId;         // the installer's identity client id
};

class UserProfile {
 public:
  virtual ~UserProfile() = default;
  // Client ids, scopes and service addresses for the environment ("STG" or
  // "STAGE", "TEST", else production); creates the sign-in wrapper.
  virtual void initialize(const std::string& environment) = 0;
  // Waits for the sign-in library's initialisation, up to the implementation's
  // limit (60 s in the real front end).
  virtual bool isRuvodiInitialized() = 0;
  // NetworkState; with liveCheck a live request decides.
  virtual int getNetworkState(bool liveCheck) = 0;
  // The start-up's check again, with the proxy credentials given since (the
  // sign-in library's way to the workflow service); the NetworkState it
  // found, which getNetworkState reports from then on.
  virtual int checkNetworkAgain() { return getNetworkState(false); }
  // Stored proxy credentials; false when none were found.
  virtual bool getProxyCredentials(ProxyCredentials& out) = 0;
  // Hands the credentials to the sign-in library.
  virtual void setProxyCredentials(const ProxyCredentials& credentials) = 0;
  // The workflow service's address, whose unauthenticated request the
  // start-up makes: a pair typed or remembered there belongs to the proxy
  // the system gives for it. "" when unknown (before initialize).
  virtual std::string workflowServiceUrl() { return ""; }
  virtual bool checkIfUserLoggedIn() = 0;
  virtual DeviceTokenResult storeDeviceTokenAndGetUserProfile() = 0;
  virtual bool isType1Account() = 0;
  virtual UserProfileFields getProfileFields() = 0;
  // The signed-in user's access token; "" when nobody is signed in.
  virtual std::string getAccessToken() { return ""; }

  // The sign-up/sign-in page: the sign-in library's web-flow URL with the
  // installer's query parameters (the real front end waits up to a minute for
  // the library). On failure `error` is set ("addEntry-failed", "Timeout",
  // "Failure" or a parse error) and the URL of an earlier success, else "", is
  // returned.
  virtual std::string getVoriroUrl(std::string& error) {
    error = "Failure";
    return "";
  }
  // The two URLs of a sign-in in the external browser: the page that waits
  // for the result (internal) and the one the browser opens (external, with
  // "&ctx_id=" and the context id when there is one). False when the request
  // or its answer fails.
  virtual bool getWebSSOUrls(std::string& /*internalUrl*/, std::string& /*externalUrl*/) {
    return false;
  }
  // Exchanges an authorisation code for a device token and stores it as the
  // received device token. False when the exchange fails.
  virtual bool getDeviceTokenFromAuthCode(const std::string& /*code*/) { return false; }

  // The device token that arrived from the sign-in pages, read when the
  // sign-in completes. Written on the main thread and read on the workflow
  // thread, so it is kept under a lock. A secret: never logged.
  void setReceivedDeviceToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(receivedDeviceTokenMutex_);
    receivedDeviceToken_ = token;
  }
  std::string receivedDeviceToken() const {
    std::lock_guard<std::mutex> lock(receivedDeviceTokenMutex_);
    return receivedDeviceToken_;
  }

 private:
  mutable std::mutex receivedDeviceTokenMutex_;
  std::string receivedDeviceToken_;
};

}  // namespace zzapp
