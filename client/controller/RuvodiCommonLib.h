#pragma once
// The library's common part: stateless operations shared by the controller
// and the identity services. The status tables live here; the sign-out after
// a rejected device token comes with the identity services.

#include "client/controller/RuvodiStatusCode.h"

namespace zaruz::ruvodi {

class RuvodiCommonLib {
 public:
  // Created once, for the life of the process.
  static RuvodiCommonLib& GetInstance();

  // Identity-connector status (0..41) -> status code; 503 for any other value.
  // Unlike ConnectorStatusToRuvodiStatus, network, storage and identity
  // answers keep codes of their own and "access_denied" gives 301.
  RuvodiStatusCode MapDOVConnectorStatus(int connectorStatus) const;
  // Web-workflow manager status (0..29) -> status code; 503 otherwise.
  RuvodiStatusCode MapWorkflowStatus(int workflowStatus) const;

  // After the identity service rejected the stored device token: removes the
  // principal (the helper application hears "signout" when it was readable),
  // empties the identity connector's caches, removes the OS-user item and
  // flushes the session store. Outcomes are not examined; always true.
  bool HandleTokenInvalidation() const;

 private:
  RuvodiCommonLib() = default;
};

}  // namespace zaruz::ruvodi
