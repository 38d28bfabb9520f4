#include "client/controller/LibraryIdentityCollaborators.h"

#include "client/controller/RuvodiLibFactory.h"

// The real objects, where this build has them.
#if __has_include("client/identity/DOVConnector.cpp")
#include "client/identity/DOVConnector.h"
#define ZZ_COLLABORATORS_DOV_CONNECTOR 1
#endif
#if __has_include("client/identity/UserPrincipalManager.cpp") && \
    __has_include("client/controller/RuvodiCommonLibTokenInvalidation.cpp")
#include "client/controller/RuvodiCommonLib.h"
#include "client/identity/UserPrincipalManager.h"
#define ZZ_COLLABORATORS_PRINCIPALS 1
#endif

namespace zaruz::ruvodi {

internal::IdentityCollaborators LibraryIdentityCollaborators() {
  internal::IdentityCollaborators with;
#ifdef ZZ_COLLABORATORS_DOV_CONNECTOR
  with.makeIdentityConnector = []() -> std::unique_ptr<internal::IdentityMgtSystemConnector> {
    return RuvodiLibFactory::MakeDOVConnector("", "", "");
  };
#endif
#ifdef ZZ_COLLABORATORS_PRINCIPALS
  with.makePrincipalManager = []() -> std::unique_ptr<internal::IUserPrincipalMgr> {
    return RuvodiLibFactory::GetInstance()->MakeUserPrincipalManager();
  };
  with.identifierForDOVInteraction = [] {
    return RuvodiLibFactory::GetInstance()->GetIdentifierForDOVInteraction(false);
  };
  with.handleTokenInvalidation = [] { RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation(); };
#else
  with.identifierForDOVInteraction = [] { return std::string(); };
  with.handleTokenInvalidation = [] {};
#endif
  return with;
}

}  // namespace zaruz::ruvodi

#undef ZZ_COLLABORATORS_DOV_CONNECTOR
#undef ZZ_COLLABORATORS_PRINCIPALS
