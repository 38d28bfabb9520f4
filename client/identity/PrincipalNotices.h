#pragma once
// What the principal manager tells the library's helper application after a
// principal was saved or removed. The library's own notices go through the
// helper-application channel (RuvodiUCommands); outcomes never change the
// manager's result.

#include <memory>
#include <string>

namespace zaruz::ruvodi::internal {

class IPrincipalNotices {
 public:
  virtual ~IPrincipalNotices() = default;
  // The user profile may be filled in place (the token answer sent along).
  virtual int UpdateIdentity(const std::string& deviceToken, const std::string& deviceId,
                             std::string& userProfile) = 0;
  virtual int Signout(const std::string& userId) = 0;
};

// The notices through RuvodiLibFactory::GetRuvodiUCommands.
std::unique_ptr<IPrincipalNotices> MakeRuvodiUPrincipalNotices();

}  // namespace zaruz::ruvodi::internal
