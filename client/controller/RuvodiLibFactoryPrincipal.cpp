#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/UserPrincipalDao.h"
#include "client/identity/UserPrincipalManager.h"
#include "client/identity/UserProfileDao.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

constexpr char kFactoryPrincipalComponent[] = "RuvodiLibFactory";

}  // namespace

std::unique_ptr<UserPrincipalDao> RuvodiLibFactory::MakeUserPrincipalDao() {
  return std::make_unique<UserPrincipalDao>(
      std::make_unique<UserPrincipalStorage>(MakeStorageManager(1)));
}

std::unique_ptr<UserProfileDao> RuvodiLibFactory::MakeUserProfileDao() {
  return std::make_unique<UserProfileDao>(std::make_unique<UserProfileStorage>(MakeStorageManager(1)));
}

std::unique_ptr<UserPrincipalManager> RuvodiLibFactory::MakeUserPrincipalManager() {
  return std::make_unique<UserPrincipalManager>(std::make_unique<UserPrincipalManagerImpl>(
      "RUVODI_CREATOR_ID", "RUVODI_GROUP_ID", MakeUserPrincipalDao(), MakeUserProfileDao(),
      MakeRuvodiUPrincipalNotices()));
}

std::string RuvodiLibFactory::GetIdentifierForDOVInteraction(bool fromFactoryOnly) {
  // Held across the principal read, so two first callers agree on one
  // identifier. Nothing that runs under it asks for the identifier again.
  std::lock_guard<std::mutex> lock(identifierMutex_);
  if (!fromFactoryOnly) {
    int status = kPrincipalMgrSuccess;
    std::unique_ptr<UserPrincipalEntity> principal = MakeUserPrincipalManager()->GetPrincipal(status);
    // A stored identifier that no longer decrypts does not replace the one
    // in use: the device would otherwise get a new id on every call.
    if (principal && !principal->GetIdentifierForDOVInteraction().empty()) {
      identifierForDOVInteraction_ = principal->GetIdentifierForDOVInteraction();
      RuvodiLog(kFactoryPrincipalComponent, kLogDebug, "", "%s: Device token identifier is %s",
                "GetIdentifierForDOVInteraction", identifierForDOVInteraction_.c_str());
    }
  }
  if (identifierForDOVInteraction_.empty()) {
    std::string uuid;
    if (OSUtils::GenerateUUID(uuid) != 0 || uuid.empty()) {
      RuvodiLog(kFactoryPrincipalComponent, kLogFatal, "", "Failed to generate the uuid");
      return {};
    }
    identifierForDOVInteraction_ = uuid;
    RuvodiLog(kFactoryPrincipalComponent, kLogDebug, "", "%s: Genereated device token identifier is %s",
              "GetIdentifierForDOVInteraction", identifierForDOVInteraction_.c_str());
  }
  return identifierForDOVInteraction_;
}

}  // namespace zaruz::ruvodi
