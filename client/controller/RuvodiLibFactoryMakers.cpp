/*
 * Makes the identity connector, principal manager and workflow manager, either through an
 * installed maker or as the real object. The installed makers sit in one process-wide table behind
 * a mutex; each Set method replaces a slot, and each Make method copies its slot and calls the
 * copy. An empty slot leads to the real object, or to null where its source is not part of the
 * build.
 */
#include <mutex>
#include <utility>

#include "client/controller/RuvodiLibFactory.h"

// The real objects, where this build has them.
#if __has_include("client/identity/DOVConnector.cpp")
#include "client/identity/DOVConnector.h"
// Defined only when the implementation source is present; otherwise a call to MakeDOVConnector
// would leave an unresolved symbol at link time.
#define ZZ_FACTORY_MAKERS_DOV_CONNECTOR 1
#endif
#if __has_include("client/identity/UserPrincipalManager.cpp")
#include "client/identity/UserPrincipalManager.h"
#define ZZ_FACTORY_MAKERS_PRINCIPAL_MANAGER 1
#endif

namespace zaruz::ruvodi {

using namespace internal;

namespace {

// One slot per maker, all guarded by the mutex. An empty std::function means that nothing is
// installed.
struct FactoryMakerHooks {
  std::mutex mutex;
  RuvodiLibFactory::IdentityConnectorMaker identityConnector;
  RuvodiLibFactory::PrincipalManagerMaker principalManager;
  RuvodiLibFactory::WorkflowManagerMaker workflowManager;
};

FactoryMakerHooks& factoryMakerHooks() {
  static auto* hooks = new FactoryMakerHooks();  // request threads may outlive exit
  return *hooks;
}

// Returns a copy so that the maker runs after the lock is released; it may then install another
// maker without deadlock. The copy duplicates the callable's own state, so a fake that counts its
// calls must keep the count behind a pointer or reference.
template <typename Maker>
Maker installedFactoryMaker(Maker FactoryMakerHooks::*slot) {
  FactoryMakerHooks& hooks = factoryMakerHooks();
  std::lock_guard<std::mutex> lock(hooks.mutex);
  return hooks.*slot;
}

template <typename Maker>
void installFactoryMaker(Maker FactoryMakerHooks::*slot, Maker maker) {
  FactoryMakerHooks& hooks = factoryMakerHooks();
  std::lock_guard<std::mutex> lock(hooks.mutex);
  hooks.*slot = std::move(maker);
}

}  // namespace

std::unique_ptr<IdentityMgtSystemConnector> RuvodiLibFactory::MakeIdentityConnector(const std::string& scope,
                                                                                     const std::string& clientId,
                                                                                     const std::string& clientSecret) {
  auto maker = installedFactoryMaker(&FactoryMakerHooks::identityConnector);
  // The texts go on as given, since MakeDOVConnector fills the empty ones from the configuration
  // itself.
  if (!maker) {
#ifdef ZZ_FACTORY_MAKERS_DOV_CONNECTOR
    return MakeDOVConnector(scope, clientId, clientSecret);
#else
    return nullptr;
#endif
  }
  // The settings begin with the client id, the parameters with the scope; all are strings, so a
  // mixed-up order would still compile.
  DOVConnectorConfig settings{clientId, clientSecret, scope, ""};
  if (auto config = GetLibConfig()) {
    if (settings.client_id.empty()) settings.client_id = config->GetClientId();
    if (settings.client_secret.empty()) settings.client_secret = config->GetClientSecret();
    if (settings.scope.empty()) settings.scope = config->GetClientScope();
    settings.host = config->GetDovHost();
  }
  // The maker's result is returned unchanged, so callers must be ready for null.
  return maker(settings);
}

std::unique_ptr<IUserPrincipalMgr> RuvodiLibFactory::MakePrincipalManager() {
  if (auto maker = installedFactoryMaker(&FactoryMakerHooks::principalManager)) return maker();
#ifdef ZZ_FACTORY_MAKERS_PRINCIPAL_MANAGER
  return MakeUserPrincipalManager();
#else
  return nullptr;
#endif
}

std::unique_ptr<INUWorkflowMgr> RuvodiLibFactory::MakeWorkflowManager() {
  if (auto maker = installedFactoryMaker(&FactoryMakerHooks::workflowManager)) return maker();
  return MakeNUWorkflowMgr();
}

void RuvodiLibFactory::SetIdentityConnectorMaker(IdentityConnectorMaker maker) {
  installFactoryMaker(&FactoryMakerHooks::identityConnector, std::move(maker));
}

void RuvodiLibFactory::SetPrincipalManagerMaker(PrincipalManagerMaker maker) {
  installFactoryMaker(&FactoryMakerHooks::principalManager, std::move(maker));
}

void RuvodiLibFactory::SetWorkflowManagerMaker(WorkflowManagerMaker maker) {
  installFactoryMaker(&FactoryMakerHooks::workflowManager, std::move(maker));
}

}  // namespace zaruz::ruvodi

#undef ZZ_FACTORY_MAKERS_DOV_CONNECTOR
#undef ZZ_FACTORY_MAKERS_PRINCIPAL_MANAGER
