/*
 * Replays one answer, fixed at construction, for each token fetch and notes the call in a
 * FakeIdentityCalls that belongs to the test. Keeping the record outside the connector lets a test
 * read it after handing the connector to the code under test. Nothing is locked, so calls and
 * checks must not overlap between threads.
 */
#pragma once
// An identity connector for the tests: the access-token fetch answers as
// scripted and is recorded; ClearCaches is counted; every other operation
// fails (42) untouched.

#include <string>
#include <vector>

#include "client/identity/IdentityMgtSystemConnector.h"

namespace zztest {

// Entries are only added, never reset; a test that needs a clean record uses a new object.
struct FakeIdentityCalls {
  // Each fetch as "<device token> <device id> force=<0|1>".
  std::vector<std::string> fetches;
  int cacheClears = 0;
};

// The base is given a null argument, which is enough here because no override calls the base
// version.
class FakeIdentityConnector : public zaruz::ruvodi::internal::IdentityMgtSystemConnector {
 public:
  using Status = zaruz::ruvodi::internal::DOVConnectorStatus;
  using TokenResponse = zaruz::ruvodi::internal::DOVTokenResponse;

  // The fetch answers `status` with `answer` as its out text.
  FakeIdentityConnector(FakeIdentityCalls* calls, Status status, std::string answer)
      : IdentityMgtSystemConnector(nullptr), calls_(calls), status_(status), answer_(std::move(answer)) {}

  // The call is noted first, so failing fetches are recorded too. Token "t" and device "d" with
  // force set give "t d force=1".
  Status FetchAccessTokenFromDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                         std::string& tokenResponse, bool force) override {
    calls_->fetches.push_back(deviceToken + " " + deviceId + " force=" + (force ? "1" : "0"));
    // Filled in whatever the status is, so a test can pair a failure with a text and see what the
    // caller does with it.
    tokenResponse = answer_;
    return status_;
  }
  void ClearCaches() override { ++calls_->cacheClears; }

  Status GetJumpUrlWorkflow(const std::string&, const std::string&, std::string&) override { return kNo; }
  Status FetchCachedAccessToken(const std::string&, std::string&) override { return kNo; }
  Status FetchCachedAccessToken(const std::string&, std::string&, std::string&) override { return kNo; }
  Status FetchAccessTokenForAuthCode(const std::string&, const std::string&, std::string&, std::string&,
                                     uint64_t&) override {
    return kNo;
  }
  Status FetchAccessToken(const std::string&, const std::string&, std::string&, std::string&) override {
    return kNo;
  }
  Status FetchAccessTokenResponse(const std::string&, const std::string&, TokenResponse&, std::string&) override {
    return kNo;
  }
  Status FetchProfile(const std::string&, std::string&, bool) override { return kNo; }
  Status RevokeDeviceToken(const std::string&) override { return kNo; }
  Status FetchContinueToken(const std::string&, const std::string&, const std::string&, const std::string&,
                            const std::string&, std::string&) override {
    return kNo;
  }
  Status ParseDOVFetchAccessTokenResponse(const std::string&, TokenResponse&) override { return kNo; }
  Status ParseDOVFetchContinueTokenResponse(const std::string&, std::string&) override { return kNo; }
  // These return a plain string and have no status to fail with, so empty stands for no answer.
  std::string GetAuthorizeUrl(const std::string&) override { return {}; }
  std::string GetLogoutUrl() override { return {}; }
  void SetThrottling(bool) override {}

 private:
  static constexpr Status kNo = zaruz::ruvodi::internal::DOV_FAILURE;
  // Not owned and used without a null check: it must be valid and outlive the connector.
  FakeIdentityCalls* calls_;
  Status status_;
  std::string answer_;
};

}  // namespace zztest
