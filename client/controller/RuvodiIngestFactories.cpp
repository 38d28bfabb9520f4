/*
 * Turns reports from the library's code into ingest events and passes them to the manager's queue,
 * or straight to a post when the caller asks for that. Workflow reports end in
 * AddWorkflowIngestEventForClient and storage reports in AddStorageIngestEvent, while the two
 * network calls build their events themselves. The sink's methods are reached through the object
 * that StartIngestService installs. The running check comes before an event is built, so a stopped
 * manager costs no construction, and AddEvent checks once more because the state can change in
 * between.
 */
#include "client/controller/RuvodiIngestFactories.h"

#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestManager.h"
#include "client/controller/RuvodiIngestNetworkEvent.h"
#include "client/controller/RuvodiIngestStorageEvent.h"
#include "client/controller/RuvodiIngestTexts.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/WorkflowEntity.h"

namespace zaruz::ruvodi::internal {

void AddWorkflowIngestEvent(int subtype, const std::string& workflowJson, int32_t resultStatus) {
  // Tested before the JSON is parsed, so a report made while ingest is stopped costs no parsing.
  if (!RuvodiIngestManager::IsRunning() || workflowJson.empty()) return;
  bool ok = false;
  auto workflow = WorkflowEntity::Deserialize(workflowJson, ok);
  if (!ok || !workflow) return;
  IngestWorkflowFacts facts;
  // Without a configuration the event is still sent, with client id and scope left at the defaults
  // of the facts.
  if (auto config = RuvodiLibFactory::GetLibConfig()) {
    facts.clientId = config->GetClientId();
    facts.scope = config->GetClientScope();
  }
  facts.operatingMode = RuvodiIngestConfig::GetInstance().GetOperatingMode();
  facts.workflowId = workflow->GetId();
  facts.workflowType = workflow->GetType();
  facts.entryUrl = workflow->GetEntryUrl();
  facts.interceptUrl = workflow->GetInterceptUrl();
  facts.windowSizes = RuvodiIngestWorkflowEvent::WindowSizesText(*workflow);
  facts.errorCode = resultStatus;
  AddWorkflowIngestEventForClient(subtype, facts, false);
}

void AddWorkflowIngestEventForClient(int subtype, const IngestWorkflowFacts& facts, bool postNow) {
  // This branch comes before the running check, so the post happens even before StartIngest or
  // after Shutdown. ForcePost still drops the event when the settings switch ingest off.
  if (postNow) {
    RuvodiIngestManager::ForcePost(std::make_shared<RuvodiIngestWorkflowEvent>(subtype, facts));
    return;
  }
  if (!RuvodiIngestManager::IsRunning()) return;
  RuvodiIngestManager::AddEvent(std::make_shared<RuvodiIngestWorkflowEvent>(subtype, facts));
}

void AddStorageIngestEvent(int subtype, int32_t status, const std::string& osErrorCode) {
  // Whether a result code is suppressed depends on the subtype too, so both go into the check.
  if (!RuvodiIngestManager::IsRunning() || !IsReportableStorageCode(subtype, osErrorCode)) return;
  RuvodiIngestManager::AddEvent(std::make_shared<RuvodiIngestStorageEvent>(subtype, status, osErrorCode));
}

void RuvodiIngestEventSink::AddNetworkIngestEventForClient(int subtype, const std::string& clientId,
                                                           const std::string& scope, RuvodiStatusCode status,
                                                           int httpCode, int requestStatus,
                                                           const std::string& endpointPath,
                                                           const std::string& debugId) {
  if (!RuvodiIngestManager::IsRunning()) return;
  RuvodiIngestManager::AddEvent(std::make_shared<RuvodiIngestNetworkEvent>(
      subtype, clientId, scope, status, httpCode, requestStatus, endpointPath, debugId));
}

void RuvodiIngestEventSink::AddNetworkIngestEvent(int subtype, RuvodiStatusCode status, int httpCode,
                                                  int requestStatus, const std::string& apiUrl,
                                                  const std::string& errorText) {
  if (!RuvodiIngestManager::IsRunning()) return;
  std::string clientId, scope;
  // Both texts stay empty when there is no configuration; the event is queued all the same.
  if (auto config = RuvodiLibFactory::GetLibConfig()) {
    clientId = config->GetClientId();
    scope = config->GetClientScope();
  }
  RuvodiIngestManager::AddEvent(std::make_shared<RuvodiIngestNetworkEvent>(subtype, clientId, scope, status,
                                                                           httpCode, requestStatus, apiUrl, errorText));
}

void RuvodiIngestEventSink::AddStorageItemIngestEvent(const std::string& itemKey, int kind,
                                                      const std::string& keychainResult) {
  // The item key and the kind together choose subtype and status. No running check is needed here,
  // since AddStorageIngestEvent makes it.
  const IngestStorageReport report = StorageItemReport(itemKey, kind);
  AddStorageIngestEvent(report.subtype, report.status, keychainResult);
}

void RuvodiIngestEventSink::AddStorageIngestEventForSubtype(int kind, const std::string& keychainResult,
                                                            int subtype) {
  // Here the caller names the subtype and only the status comes from the kind. The subtype is the
  // last parameter here but the first of AddStorageIngestEvent.
  AddStorageIngestEvent(subtype, StorageStatusForKind(kind), keychainResult);
}

void RuvodiIngestEventSink::AddStorageErrorIngestEvent(int kind, const std::string& keychainResult) {
  const IngestStorageReport report = StorageErrorReport(kind);
  AddStorageIngestEvent(report.subtype, report.status, keychainResult);
}

}  // namespace zaruz::ruvodi::internal
