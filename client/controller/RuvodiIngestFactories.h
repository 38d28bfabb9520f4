#pragma once
// How the library's code makes ingest events. Each factory builds its event
// only while the ingest manager runs and hands it over (RuvodiIngestManager::
// AddEvent); otherwise it does nothing. None fails towards its caller.
//
// The network and storage reports of the identity services and the storage
// arrive through the ingest calls (RuvodiIngestCalls.h), which forward to the
// sink below while the manager runs.

#include <cstdint>
#include <string>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiIngestWorkflowEvent.h"

namespace zaruz::ruvodi::internal {

// A workflow handed to the application: the workflow JSON text is read with
// WorkflowEntity::Deserialize (no event for an empty text or one that is not a
// workflow); client id and scope are the configuration's, the operating mode
// the ingest settings', the result status the error code.
void AddWorkflowIngestEvent(int subtype, const std::string& workflowJson, int32_t resultStatus);
// With postNow the event is built whatever the manager's state and posted at
// once on the calling thread (RuvodiIngestManager::ForcePost).
void AddWorkflowIngestEventForClient(int subtype, const IngestWorkflowFacts& facts, bool postNow);
// Not for a suppressed keychain result (IsReportableStorageCode).
void AddStorageIngestEvent(int subtype, int32_t status, const std::string& osErrorCode);

// What the ingest calls reach while the manager runs.
class RuvodiIngestEventSink : public RuvodiIngestSink {
 public:
  void AddNetworkIngestEventForClient(int subtype, const std::string& clientId, const std::string& scope,
                                      RuvodiStatusCode status, int httpCode, int requestStatus,
                                      const std::string& endpointPath, const std::string& debugId) override;
  // Client id and scope of the configuration; the API URL is reported as the
  // API name, the error text as the context guid.
  void AddNetworkIngestEvent(int subtype, RuvodiStatusCode status, int httpCode, int requestStatus,
                             const std::string& apiUrl, const std::string& errorText) override;
  void AddStorageItemIngestEvent(const std::string& itemKey, int kind, const std::string& keychainResult) override;
  void AddStorageIngestEventForSubtype(int kind, const std::string& keychainResult, int subtype) override;
  void AddStorageErrorIngestEvent(int kind, const std::string& keychainResult) override;
};

}  // namespace zaruz::ruvodi::internal
