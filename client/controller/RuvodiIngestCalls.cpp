/*
 * Keeps one process-wide sink behind a mutex and passes reporting calls on to it. A call first
 * copies the shared pointer under the lock, then runs the sink with the lock released. Installing
 * a sink swaps the pointer under the same lock, so calls that start later see the new one.
 */
#include "client/controller/RuvodiIngestCalls.h"

#include <mutex>

namespace zaruz::ruvodi {

namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<RuvodiIngestSink> sink;
};

SinkSlot& ingestSinkSlot() {
  static auto* s = new SinkSlot();  // never freed: calls may come late in the exit
  return *s;
}

// Hands out a shared copy, so the sink stays alive for the caller's whole call even when another
// thread replaces it meanwhile. A replaced sink can therefore still receive an event already under
// way.
std::shared_ptr<RuvodiIngestSink> currentSink() {
  std::lock_guard<std::mutex> lock(ingestSinkSlot().mutex);
  return ingestSinkSlot().sink;
}

}  // namespace

void InstallIngestSink(std::shared_ptr<RuvodiIngestSink> sink) {
  std::lock_guard<std::mutex> lock(ingestSinkSlot().mutex);
  // The slot's reference to the former sink goes away with the mutex held, so a sink's destructor
  // must not call back into these functions.
  ingestSinkSlot().sink = std::move(sink);
}

void AddNetworkIngestEventForClient(int subtype, const std::string& clientId,
                                    const std::string& scope, RuvodiStatusCode status, int httpCode,
                                    int requestStatus, const std::string& endpointPath,
                                    const std::string& debugId) {
  if (auto sink = currentSink())
    sink->AddNetworkIngestEventForClient(subtype, clientId, scope, status, httpCode, requestStatus,
                                         endpointPath, debugId);
}

void AddNetworkIngestEvent(int subtype, RuvodiStatusCode status, int httpCode, int requestStatus,
                           const std::string& apiUrl, const std::string& errorText) {
  if (auto sink = currentSink())
    sink->AddNetworkIngestEvent(subtype, status, httpCode, requestStatus, apiUrl, errorText);
}

void AddStorageItemIngestEvent(const std::string& itemKey, int operation,
                               const std::string& keychainResult) {
  if (auto sink = currentSink())
    sink->AddStorageItemIngestEvent(itemKey, operation, keychainResult);
}

void AddStorageIngestEventForSubtype(int failureKind, const std::string& keychainResult,
                                     int subtype) {
  if (auto sink = currentSink())
    sink->AddStorageIngestEventForSubtype(failureKind, keychainResult, subtype);
}

void AddStorageErrorIngestEvent(int failureKind, const std::string& keychainResult) {
  if (auto sink = currentSink()) sink->AddStorageErrorIngestEvent(failureKind, keychainResult);
}

}  // namespace zaruz::ruvodi
