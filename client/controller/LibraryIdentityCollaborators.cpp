#include "client/controller/LibraryIdentityCollaborators.h"

#include "client/controller/RuvodiLibFactory.h"

#if __has_include("client/identity/UserPrincipalManager.cpp") && \
    __has_include("client/controller/RuvodiCommonLibTokenInvalidation.cpp")
#include "client/controller/RuvodiCommonLib.h"
#include "client/identity/UserPrincipalManager.h"
#define ZZ_COLLABORATORS_PRINCIPALS 1
#endif

namespace zaruz::ruvodi {

internal::IdentityCollaborators LibraryIdentityCollaborators() {
  internal::IdentityCollaborators with;
  // Through the factory's makers, so that a test's fakes stand in for them.
  with.makeIdentityConnector = []() -> std::unique_ptr<internal::IdentityMgtSystemConnector> {
    return RuvodiLibFactory::MakeIdentityConnector("", "", "");
  };
  with.makePrincipalManager = []() -> std::unique_ptr<internal::IUserPrincipalMgr> {
    return RuvodiLibFactory::GetInstance()->MakePrincipalManager();
  };
#ifdef ZZ_COLLABORATORS_PRINCIPALS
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

#undef ZZ_COLLABORATORS_PRINCIPALS
