/*
 * Wires the identity code to the factory through lambdas without captures, which look the factory
 * up when they are called and not when the record is built. A record kept across a library reset
 * therefore asks whatever factory is current at the call.
 */
#include "client/controller/LibraryIdentityCollaborators.h"

#include "client/controller/RuvodiLibFactory.h"

#include "client/controller/RuvodiCommonLib.h"
#include "client/identity/IUserPrincipalMgr.h"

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
  with.identifierForDOVInteraction = [] {
    return RuvodiLibFactory::GetInstance()->GetIdentifierForDOVInteraction(false);
  };
  // The outcome is dropped here, so callers cannot tell how the sign-out went.
  with.handleTokenInvalidation = [] { RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation(); };
  return with;
}

}  // namespace zaruz::ruvodi
