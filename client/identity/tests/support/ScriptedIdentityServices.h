/*
 * Each fake is a thin shell around a shared script that holds both the answers to give and the
 * record of calls. Since the fakes keep no state of their own, several connectors made from one
 * script draw on the same queue of fetches, and a test can change the script between calls to
 * alter the next answer. Access is not locked, so the script must not be used from two threads at
 * once.
 */
#pragma once
// Fakes of the identity connector and the principal manager for the tests of
// the web-workflow manager and the sign-in routing: scripted answers, and a
// record of what was asked. Shared through a Script object, so a test keeps
// seeing the calls of the fresh objects a collaborator makes.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/IdentityMgtSystemConnector.h"

namespace zztest {

using zaruz::ruvodi::internal::DOVConnectorStatus;
using zaruz::ruvodi::internal::DOVTokenResponse;

struct ScriptedIdentityScript {
  // FetchCachedAccessToken: this token, or DOV_FAILURE when empty.
  std::string cachedToken;
  // One fetch result for either call: FetchAccessToken hands out accessToken,
  // FetchAccessTokenResponse hands out response, and both use status and workflow. A test must
  // fill in the member that matches the call it expects.
  struct Fetch {
    DOVConnectorStatus status = zaruz::ruvodi::internal::DOV_SUCCESS;
    std::string accessToken;
    std::string workflow;
    DOVTokenResponse response;
  };
  // FetchAccessToken / FetchAccessTokenResponse: played in order, the last repeating.
  std::deque<Fetch> fetches{Fetch{zaruz::ruvodi::internal::DOV_SUCCESS, "fresh-token", "", {}}};
  // Both fetch calls add to this list, so it does not show which of the two was made.
  std::vector<std::pair<std::string, std::string>> fetchCalls;  // (device token, device id)
  int cachedCalls = 0;

  // Copies the front before removing it, and removes it only while another entry follows. With A
  // and B queued, three calls give A, B, B.
  Fetch next() {
    Fetch f = fetches.front();
    if (fetches.size() > 1) fetches.pop_front();
    return f;
  }
};

// The base gets a null argument and no override calls the base version. The script is used without
// a check, so it must not be null.
class ScriptedIdentityConnector : public zaruz::ruvodi::internal::IdentityMgtSystemConnector {
 public:
  explicit ScriptedIdentityConnector(std::shared_ptr<ScriptedIdentityScript> script)
      : IdentityMgtSystemConnector(nullptr), script_(std::move(script)) {}

  // Counted before the token is looked at, so misses count as well. On a miss the caller's
  // accessToken is left as it was.
  DOVConnectorStatus FetchCachedAccessToken(const std::string&, std::string& accessToken) override {
    ++script_->cachedCalls;
    if (script_->cachedToken.empty()) return zaruz::ruvodi::internal::DOV_FAILURE;
    accessToken = script_->cachedToken;
    return zaruz::ruvodi::internal::DOV_SUCCESS;
  }
  // Forwards to the shorter form, so one call adds one to cachedCalls, not two. The third argument
  // is not written.
  DOVConnectorStatus FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken,
                                            std::string&) override {
    return FetchCachedAccessToken(deviceToken, accessToken);
  }
  DOVConnectorStatus FetchAccessToken(const std::string& deviceToken, const std::string& deviceId,
                                      std::string& accessToken, std::string& workflow) override {
    script_->fetchCalls.emplace_back(deviceToken, deviceId);
    auto f = script_->next();
    // The results are handed over whatever the status is, so a failed fetch can still carry a
    // workflow for the caller to show or follow.
    accessToken = f.accessToken;
    workflow = f.workflow;
    return f.status;
  }
  // Takes from the same queue as FetchAccessToken: with two entries, one call of each kind uses
  // the first and then the second.
  DOVConnectorStatus FetchAccessTokenResponse(const std::string& deviceToken, const std::string& deviceId,
                                              DOVTokenResponse& response, std::string& workflow) override {
    script_->fetchCalls.emplace_back(deviceToken, deviceId);
    auto f = script_->next();
    response = f.response;
    workflow = f.workflow;
    return f.status;
  }

  // Not used by the code under test.
  DOVConnectorStatus FetchAccessTokenFromDeviceToken(const std::string&, const std::string&, std::string&,
                                                     bool) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  DOVConnectorStatus GetJumpUrlWorkflow(const std::string&, const std::string&, std::string&) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  DOVConnectorStatus FetchAccessTokenForAuthCode(const std::string&, const std::string&, std::string&, std::string&,
                                                 uint64_t&) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  DOVConnectorStatus FetchProfile(const std::string&, std::string&, bool) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  DOVConnectorStatus RevokeDeviceToken(const std::string&) override { return zaruz::ruvodi::internal::DOV_FAILURE; }
  // Has no effect on the script: cachedToken is still answered afterwards, and the call is not
  // recorded.
  void ClearCaches() override {}
  DOVConnectorStatus FetchContinueToken(const std::string&, const std::string&, const std::string&,
                                        const std::string&, const std::string&, std::string&) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  DOVConnectorStatus ParseDOVFetchAccessTokenResponse(const std::string&, DOVTokenResponse&) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  DOVConnectorStatus ParseDOVFetchContinueTokenResponse(const std::string&, std::string&) override {
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }
  std::string GetAuthorizeUrl(const std::string&) override { return std::string(); }
  std::string GetLogoutUrl() override { return std::string(); }
  void SetThrottling(bool) override {}

 private:
  std::shared_ptr<ScriptedIdentityScript> script_;
};

// Shared in the same way as the connector's script, so reads adds up over all managers made from
// it.
struct ScriptedPrincipalScript {
  int status = 0;  // GetPrincipal's status; 0 gives the principal below
  std::string deviceToken = "eyJdevice.eyJtoken.sig";
  std::string identifier = "principal-identifier";
  int reads = 0;
};

// Only GetPrincipal is scripted. Saving and removing return fixed non-zero codes and do not touch
// the script, so a later GetPrincipal gives the same principal as before.
class ScriptedPrincipalManager : public zaruz::ruvodi::internal::IUserPrincipalMgr {
 public:
  explicit ScriptedPrincipalManager(std::shared_ptr<ScriptedPrincipalScript> script) : script_(std::move(script)) {}

  // Builds a new entity on each call, which the caller owns; changing it does not affect the next
  // read. The status is written on success and on failure alike, and any value but 0 goes with a
  // null principal. Failed reads are counted too.
  std::unique_ptr<zaruz::ruvodi::internal::UserPrincipalEntity> GetPrincipal(int& status) override {
    ++script_->reads;
    status = script_->status;
    if (status != 0) return nullptr;
    auto principal = std::make_unique<zaruz::ruvodi::internal::UserPrincipalEntity>(
        "RUVODI_CREATOR_ID", 1, 1, "user", "encrypted", script_->deviceToken);
    // Set separately because the constructor call above does not carry it.
    principal->SetIdentifierForDOVInteraction(script_->identifier);
    return principal;
  }
  int SavePrincipal(const std::string&, const std::string&) override { return 1; }
  int SavePrincipalAndProfile(const std::string&, const std::string&, const std::string&) override { return 1; }
  int SaveProfileInfo(const std::string&, const std::string&) override { return 12; }
  // The caller's text is left untouched.
  int GetProfileInfo(std::string&) override { return 12; }
  int RemoveProfileInfo() override { return 12; }
  int RemovePrincipal() override { return 1; }
  zaruz::ruvodi::internal::UserPrincipalManagerImpl* GetImpl() override { return nullptr; }

 private:
  std::shared_ptr<ScriptedPrincipalScript> script_;
};

}  // namespace zztest
