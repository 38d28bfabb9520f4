#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/identity/IUserPrincipalMgr.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"
#include "client/platform/StorageManager.h"

namespace zaruz::ruvodi {

using namespace internal;

bool RuvodiCommonLib::HandleTokenInvalidation() const {
  RuvodiLog("RuvodiCommonLib", kLogInfo, "", "%s: invoked", "HandleTokenInvalidation");
  auto factory = RuvodiLibFactory::GetInstance();
  std::unique_ptr<IUserPrincipalMgr> principals = factory->MakePrincipalManager();
  std::unique_ptr<IdentityMgtSystemConnector> connector = MakeLibraryIdentityConnector();
  std::unique_ptr<StorageManager> storage = factory->MakeStorageManager(1);
  // Nothing derived from the rejected token may be handed out again: the
  // principal (the helper hears "signout"), the connector's caches, the
  // OS-user item and the session's copy all go, whatever each step reports.
  if (principals) principals->RemovePrincipal();
  if (connector) connector->ClearCaches();
  if (storage) storage->RemoveOSUserGuid();
  RuvodiLibFactory::GetInMemoryStorage().Flush();
  return true;
}

}  // namespace zaruz::ruvodi
