#pragma once
// The identity connector of the library's own housekeeping (the identity
// update sent to the helper application, the clean-up after a rejected
// device token): one for the configured client, made for one use.

#include <functional>
#include <memory>

#include "client/identity/IdentityMgtSystemConnector.h"

namespace zaruz::ruvodi::internal {

using IdentityConnectorMaker = std::function<std::unique_ptr<IdentityMgtSystemConnector>()>;

// A new connector with the configured client id, secret and scope (the
// factory's MakeDOVConnector with three empty texts), owned by the caller;
// null when the build has no identity connector.
std::unique_ptr<IdentityMgtSystemConnector> MakeLibraryIdentityConnector();

// For tests: makes the connectors instead (null: the factory's again).
void InstallLibraryIdentityConnectorMaker(IdentityConnectorMaker maker);

}  // namespace zaruz::ruvodi::internal
