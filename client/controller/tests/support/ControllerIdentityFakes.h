/*
 * Answers the controller's token and principal calls from values a test has set.
 * ControllerIdentityFakes installs one maker for connectors and one for principal managers; each
 * object they make adds a line per expected call to connectorCalls or principalCalls and then
 * answers with the scripted status and data. A test sets the script, runs the controller and
 * compares the lines, whose wording and order are thus part of what tests depend on. The script's
 * mutex guards both sides, because calls may come from the library's threads.
 */
#pragma once
// Fakes of the identity services for the controller's tests, installed
// through the factory's maker hooks. The library makes a new object per
// operation, so what a test scripts and observes lives in a shared script
// that every fake made from it reads and writes.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/IdentityMgtSystemConnector.h"

namespace zztest {

// A fresh script stands for a device without a principal: GetPrincipal reports 6 and no entity,
// while connector calls answer 0 with an empty text.
struct ControllerIdentityScript {
  // Not recursive: Record and StorePrincipal lock it themselves, so calling them while holding it
  // would deadlock.
  std::mutex mutex;
  // Connector: the status and answer of the next token, cached-token and
  // continue-token calls; every call as a line.
  int connectorStatus = 0;
  std::string connectorAnswer;
  std::vector<std::string> connectorCalls;
  // One entry for each connector made, in the order of making, so a test can see with which
  // settings the library asked for it.
  std::vector<zaruz::ruvodi::internal::DOVConnectorConfig> connectorSettings;
  // The token answer of an exchange (FetchAccessTokenResponse), which
  // answers with connectorStatus as well.
  zaruz::ruvodi::internal::DOVTokenResponse tokenResponse;
  // Principal manager: what GetPrincipal reads (no entity for a non-zero
  // status or hasPrincipal false), what SavePrincipal answers.
  int principalStatus = 6;
  bool hasPrincipal = false;
  std::string deviceToken, userId, identifier;
  int saveStatus = 0;
  std::vector<std::string> principalCalls;

  // The list passed in must be one of this script's own, since it is this script's mutex that
  // guards the change.
  void Record(std::vector<std::string>& calls, const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  // Changes all five fields under one lock, so a GetPrincipal on another thread sees either the
  // old principal or the whole new one, never a mix such as status 0 with the old token.
  void StorePrincipal(const std::string& token, const std::string& user, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    principalStatus = 0;
    hasPrincipal = true;
    deviceToken = token;
    userId = user;
    identifier = id;
  }
};

class ControllerFakeConnector : public zaruz::ruvodi::internal::IdentityMgtSystemConnector {
 public:
  using Status = zaruz::ruvodi::internal::DOVConnectorStatus;

  // The base class gets its own copy of the settings, independent of the caller's object.
  ControllerFakeConnector(std::shared_ptr<ControllerIdentityScript> script,
                        const zaruz::ruvodi::internal::DOVConnectorConfig& settings)
      : IdentityMgtSystemConnector(std::make_unique<zaruz::ruvodi::internal::DOVConnectorConfig>(settings)),
        script_(std::move(script)) {}

  Status FetchAccessTokenFromDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                         std::string& tokenResponse, bool force) override {
    // The line shows the options only when they are on: token "dt" and device "d1", forced and
    // throttled, give "token dt d1 force throttled"; without both it is "token dt d1".
    return Answer("token " + deviceToken + " " + deviceId + (force ? " force" : "") + Throttle(), tokenResponse);
  }
  Status FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken) override {
    return Answer("cached " + deviceToken, accessToken);
  }
  // Writes the same line as the shorter overload, so tests don't depend on which one the library
  // picks. The last string is left untouched.
  Status FetchCachedAccessToken(const std::string& deviceToken, std::string& accessToken, std::string&) override {
    return Answer("cached " + deviceToken, accessToken);
  }
  Status FetchContinueToken(const std::string& accessToken, const std::string& targetClientId,
                            const std::string& targetScope, const std::string& targetRedirectUri,
                            const std::string& targetResponseType, std::string& response) override {
    // Empty arguments still take their place: an empty scope leaves two spaces in a row, which an
    // expected line has to contain.
    return Answer("continue " + accessToken + " " + targetClientId + " " + targetScope + " " + targetRedirectUri +
                      " " + targetResponseType + Throttle(),
                  response);
  }
  void ClearCaches() override { script_->Record(script_->connectorCalls, "clear"); }
  // Kept per connector and not in the script: a newly made connector starts without throttling. It
  // shows only in the "token" and "continue" lines.
  void SetThrottling(bool enabled) override { throttling_ = enabled; }

  // Calls the controller is not expected to make end in Unused, which leaves "unexpected" in the
  // list, so comparing the whole list exposes them.
  Status GetJumpUrlWorkflow(const std::string&, const std::string&, std::string&) override { return Unused(); }
  Status FetchAccessTokenForAuthCode(const std::string&, const std::string&, std::string&, std::string&,
                                     uint64_t&) override {
    return Unused();
  }
  Status FetchAccessToken(const std::string&, const std::string&, std::string&, std::string&) override {
    return Unused();
  }
  // Answers with the scripted structure instead of connectorAnswer, and so doesn't go through
  // Answer. The last string stays untouched, and the line doesn't tell whether throttling was on.
  Status FetchAccessTokenResponse(const std::string& deviceToken, const std::string& deviceId,
                                  zaruz::ruvodi::internal::DOVTokenResponse& token, std::string&) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->connectorCalls.push_back("exchange " + deviceToken + " " + deviceId);
    token = script_->tokenResponse;
    return static_cast<Status>(script_->connectorStatus);
  }
  Status FetchProfile(const std::string&, std::string&, bool) override { return Unused(); }
  Status RevokeDeviceToken(const std::string&) override { return Unused(); }
  Status ParseDOVFetchAccessTokenResponse(const std::string&, zaruz::ruvodi::internal::DOVTokenResponse&) override {
    return Unused();
  }
  Status ParseDOVFetchContinueTokenResponse(const std::string&, std::string&) override { return Unused(); }
  // The two address getters have no status to fail with; they return an empty text and leave no
  // line.
  std::string GetAuthorizeUrl(const std::string&) override { return {}; }
  std::string GetLogoutUrl() override { return {}; }

 private:
  std::string Throttle() const { return throttling_ ? " throttled" : ""; }
  // Records the call, copies the text and reads the status under one lock, so an answer never
  // mixes two settings of the script. The text is handed over for a failing status too, which lets
  // a test script an error together with its body.
  Status Answer(const std::string& call, std::string& out) {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->connectorCalls.push_back(call);
    out = script_->connectorAnswer;
    return static_cast<Status>(script_->connectorStatus);
  }
  Status Unused() {
    script_->Record(script_->connectorCalls, "unexpected");
    return zaruz::ruvodi::internal::DOV_FAILURE;
  }

  std::shared_ptr<ControllerIdentityScript> script_;
  bool throttling_ = false;
};

class ControllerFakePrincipalManager : public zaruz::ruvodi::internal::IUserPrincipalMgr {
 public:
  explicit ControllerFakePrincipalManager(std::shared_ptr<ControllerIdentityScript> script) : script_(std::move(script)) {}

  std::unique_ptr<zaruz::ruvodi::internal::UserPrincipalEntity> GetPrincipal(int& status) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->principalCalls.push_back("get");
    status = script_->principalStatus;
    // The status is already set when this returns null. Status 0 with hasPrincipal false gives
    // success without an entity, a case that a test can only reach by setting the fields itself.
    if (status != 0 || !script_->hasPrincipal) return nullptr;
    auto entity = std::make_unique<zaruz::ruvodi::internal::UserPrincipalEntity>(
        "RUVODI_CREATOR_ID", 1, 1, script_->userId, "", script_->deviceToken);
    entity->SetIdentifierForDOVInteraction(script_->identifier);
    return entity;
  }
  int SavePrincipal(const std::string& deviceToken, const std::string& identifier) override {
    // Record has to finish before the lock below is taken, as both use the same mutex. Saving
    // changes nothing that GetPrincipal reads; a test that needs the saved principal back calls
    // StorePrincipal.
    script_->Record(script_->principalCalls, "save " + deviceToken + " " + identifier);
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->saveStatus;
  }
  // Only noted: a stored principal stays in the script, so a later GetPrincipal still returns it.
  int RemovePrincipal() override {
    script_->Record(script_->principalCalls, "remove");
    return 0;
  }
  // The profile calls are outside what these fakes script: they return a fixed 12, leave no line
  // and don't touch the output string.
  int SavePrincipalAndProfile(const std::string&, const std::string&, const std::string&) override { return 12; }
  int SaveProfileInfo(const std::string&, const std::string&) override { return 12; }
  int GetProfileInfo(std::string&) override { return 12; }
  int RemoveProfileInfo() override { return 12; }
  zaruz::ruvodi::internal::UserPrincipalManagerImpl* GetImpl() override { return nullptr; }

 private:
  std::shared_ptr<ControllerIdentityScript> script_;
};

// Installs both fakes over one script for a test's length.
class ControllerIdentityFakes {
 public:
  ControllerIdentityFakes() {
    // The makers hold the script by shared pointer, and so does each fake, so fakes still in use
    // after this object is gone have a valid script.
    auto script = script_;
    zaruz::ruvodi::RuvodiLibFactory::SetIdentityConnectorMaker(
        [script](const zaruz::ruvodi::internal::DOVConnectorConfig& settings) {
          // Record locks the mutex itself, hence the separate block for the settings. Between the
          // two, another thread may see "made" before the matching settings are there.
          script->Record(script->connectorCalls, "made");
          {
            std::lock_guard<std::mutex> lock(script->mutex);
            script->connectorSettings.push_back(settings);
          }
          return std::make_unique<ControllerFakeConnector>(script, settings);
        });
    zaruz::ruvodi::RuvodiLibFactory::SetPrincipalManagerMaker(
        [script] { return std::make_unique<ControllerFakePrincipalManager>(script); });
  }
  // Takes away only the makers; connectors and managers already made go on working.
  ~ControllerIdentityFakes() {
    zaruz::ruvodi::RuvodiLibFactory::SetIdentityConnectorMaker(nullptr);
    zaruz::ruvodi::RuvodiLibFactory::SetPrincipalManagerMaker(nullptr);
  }
  // A copy's destructor would remove the makers while the original still counts on them.
  ControllerIdentityFakes(const ControllerIdentityFakes&) = delete;
  ControllerIdentityFakes& operator=(const ControllerIdentityFakes&) = delete;

  // Returned without a lock: hold the script's mutex when touching its fields while library
  // threads may be calling the fakes.
  ControllerIdentityScript& script() { return *script_; }

 private:
  std::shared_ptr<ControllerIdentityScript> script_ = std::make_shared<ControllerIdentityScript>();
};

}  // namespace zztest
