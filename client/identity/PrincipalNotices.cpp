/*
 * Passes the principal manager's notices on to the helper application's commands object and
 * returns its status unchanged. That object is fetched from the factory anew for each notice, so
 * the class keeps no state of its own.
 */
#include "client/identity/PrincipalNotices.h"

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/RuvodiUCommands.h"

namespace zaruz::ruvodi::internal {

namespace {

class RuvodiUPrincipalNotices : public IPrincipalNotices {
 public:
  int UpdateIdentity(const std::string& deviceToken, const std::string& deviceId,
                     std::string& userProfile) override {
    return RuvodiLibFactory::GetRuvodiUCommands()->UpdateIdentity(deviceToken, deviceId, userProfile);
  }
  int Signout(const std::string& userId) override {
    return RuvodiLibFactory::GetRuvodiUCommands()->Signout(userId);
  }
};

}  // namespace

std::unique_ptr<IPrincipalNotices> MakeRuvodiUPrincipalNotices() {
  return std::make_unique<RuvodiUPrincipalNotices>();
}

}  // namespace zaruz::ruvodi::internal
