#pragma once
// The collaborators through which the library's own web-workflow manager and
// launch-time sign-in routing reach the factory: identity connectors for the
// configured client, principal managers, the identifier for the identity
// service and the sign-out after a refused device token.

#include "client/identity/IdentityCollaborators.h"

namespace zaruz::ruvodi {

// Where this build has no identity connector or principal manager yet, the
// makers are left empty (the users then report a generic failure), the
// identifier is "" and the sign-out does nothing.
internal::IdentityCollaborators LibraryIdentityCollaborators();

}  // namespace zaruz::ruvodi
