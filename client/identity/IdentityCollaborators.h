#pragma once
// How the web-workflow manager and the sign-in routing reach the rest of the
// library: the factory's makers and library-wide operations in the library,
// fakes in tests.

#include <functional>
#include <memory>
#include <string>

#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/IdentityMgtSystemConnector.h"

namespace zaruz::ruvodi::internal {

struct IdentityCollaborators {
  // A new identity connector with the configuration's client.
  std::function<std::unique_ptr<IdentityMgtSystemConnector>()> makeIdentityConnector;
  std::function<std::unique_ptr<IUserPrincipalMgr>()> makePrincipalManager;
  // The identifier sent to the identity service as the device id.
  std::function<std::string()> identifierForDOVInteraction;
  // The library's sign-out after the identity service refused the device token.
  std::function<void()> handleTokenInvalidation;
};

}  // namespace zaruz::ruvodi::internal
