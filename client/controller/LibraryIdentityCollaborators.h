#pragma once
// The collaborators through which the library's own web-workflow manager and
// launch-time sign-in routing reach the factory: identity connectors for the
// configured client, principal managers, the identifier for the identity
// service and the sign-out after a refused device token.

#include "client/identity/IdentityCollaborators.h"

namespace zaruz::ruvodi {

// The makers are the factory's (MakeIdentityConnector with the configured
// client, MakePrincipalManager), so a test's fakes stand in; where the factory
// can make none they make null (the users then report a generic failure).
internal::IdentityCollaborators LibraryIdentityCollaborators();

}  // namespace zaruz::ruvodi
