#pragma once
// Recording UserProfile: answers from its public fields at once (no waits).

#include "app/ports/UserProfilePort.h"
#include "app/tests/support/RecordingCalls.h"

#include <vector>

namespace zzapp::testing {

class FakeUserProfile : public UserProfile {
 public:
  RecordingCalls calls;
  bool initialized = true;
  int networkState = kNetworkOnline;
  bool hasStoredCredentials = false;
  ProxyCredentials storedCredentials;
  ProxyCredentials lastSetCredentials;
  bool loggedIn = false;
  DeviceTokenResult deviceTokenResult{0, ""};
  bool type1 = false;
  UserProfileFields fields;

  void initialize(const std::string& environment) override {
    calls.record("initialize(" + environment + ")");
  }
  bool isRuvodiInitialized() override {
    calls.record("isRuvodiInitialized");
    return initialized;
  }
  int getNetworkState(bool liveCheck) override {
    calls.record(std::string("getNetworkState(") + (liveCheck ? "live" : "cached") + ")");
    return networkState;
  }
  // checkNetworkAgain's answers, one a call (the last repeating); none: networkState.
  std::vector<int> recheckAnswers;
  int checkNetworkAgain() override {
    calls.record("checkNetworkAgain");
    if (!recheckAnswers.empty()) {
      networkState = recheckAnswers.front();
      if (recheckAnswers.size() > 1) recheckAnswers.erase(recheckAnswers.begin());
    }
    return networkState;
  }
  bool getProxyCredentials(ProxyCredentials& out) override {
    calls.record("getProxyCredentials");
    if (hasStoredCredentials) out = storedCredentials;
    return hasStoredCredentials;
  }
  // The credentials are kept, never recorded in the call text.
  void setProxyCredentials(const ProxyCredentials& credentials) override {
    calls.record("setProxyCredentials");
    lastSetCredentials = credentials;
  }
  bool checkIfUserLoggedIn() override {
    calls.record("checkIfUserLoggedIn");
    return loggedIn;
  }
  DeviceTokenResult storeDeviceTokenAndGetUserProfile() override {
    calls.record("storeDeviceTokenAndGetUserProfile");
    return deviceTokenResult;
  }
  bool isType1Account() override {
    calls.record("isType1Account");
    return type1;
  }
  UserProfileFields getProfileFields() override { return fields; }

  // Sign-in pages. getVoriroUrl answers voriroUrl, or voriroError and "" when
  // that is set.
  std::string voriroUrl;
  std::string voriroError;
  bool webSSOUrlsResult = false;
  std::string webSSOInternalUrl;
  std::string webSSOExternalUrl;
  // getDeviceTokenFromAuthCode succeeds when set, storing exchangedDeviceToken.
  bool exchangeSucceeds = false;
  std::string exchangedDeviceToken = "token-from-code";

  std::string getVoriroUrl(std::string& error) override {
    calls.record("getVoriroUrl");
    if (!voriroError.empty()) {
      error = voriroError;
      return "";
    }
    return voriroUrl;
  }
  bool getWebSSOUrls(std::string& internalUrl, std::string& externalUrl) override {
    calls.record("getWebSSOUrls");
    if (!webSSOUrlsResult) return false;
    internalUrl = webSSOInternalUrl;
    externalUrl = webSSOExternalUrl;
    return true;
  }
  // The code is recorded: the fake's codes are test values, not secrets.
  bool getDeviceTokenFromAuthCode(const std::string& code) override {
    calls.record("getDeviceTokenFromAuthCode(" + code + ")");
    if (!exchangeSucceeds) return false;
    setReceivedDeviceToken(exchangedDeviceToken);
    return true;
  }
};

}  // namespace zzapp::testing
