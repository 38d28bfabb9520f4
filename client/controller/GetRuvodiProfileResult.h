#pragma once
// The current sign-in result that the controller keeps and hands to
// applications: a name, the signed-in user's profile, a status and a value,
// set together when the sign-in processing fills it. A new record has status
// 1 ("Profile Result Pending").

#include <cstdint>
#include <string>
#include <utility>

namespace zaruz::ruvodi {

// The signed-in user as the identity service describes them.
struct RuvodiUserProfile {
  std::string userId;
  std::string authId;
  std::string email;
  std::string firstName;
  std::string lastName;
  std::string displayName;
  std::string countryCode;
  std::string accountType;
};

class GetRuvodiProfileResult {
 public:
  GetRuvodiProfileResult() = default;
  GetRuvodiProfileResult(std::string name, RuvodiUserProfile profile, int32_t status, uint64_t value)
      : name_(std::move(name)), profile_(std::move(profile)), status_(status), value_(value) {}

  const std::string& GetName() const { return name_; }
  const RuvodiUserProfile& GetProfile() const { return profile_; }
  std::pair<int32_t, uint64_t> GetStatus() const { return {status_, value_}; }

 private:
  std::string name_;
  RuvodiUserProfile profile_;
  int32_t status_ = 1;
  uint64_t value_ = 0;
};

}  // namespace zaruz::ruvodi
