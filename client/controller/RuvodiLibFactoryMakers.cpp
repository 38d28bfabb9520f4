#include <mutex>
#include <utility>

#include "client/controller/RuvodiLibFactory.h"

// The real objects, unless a test installed a maker.
#include "client/identity/DOVConnector.h"
#include "client/identity/NUWorkflowMgr.h"
#include "client/identity/UserPrincipalManager.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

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
  if (!maker) {
    return MakeDOVConnector(scope, clientId, clientSecret);
  }
  DOVConnectorConfig settings{clientId, clientSecret, scope, ""};
  if (auto config = GetLibConfig()) {
    if (settings.client_id.empty()) settings.client_id = config->GetClientId();
    if (settings.client_secret.empty()) settings.client_secret = config->GetClientSecret();
    if (settings.scope.empty()) settings.scope = config->GetClientScope();
    settings.host = config->GetDovHost();
  }
  return maker(settings);
}

std::unique_ptr<IUserPrincipalMgr> RuvodiLibFactory::MakePrincipalManager() {
  if (auto maker = installedFactoryMaker(&FactoryMakerHooks::principalManager)) return maker();
  return MakeUserPrincipalManager();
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

