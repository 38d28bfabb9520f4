#pragma once
// The library's ingest analytics calls. Each forwards to the sink that the
// ingest manager installs while it runs; without one they do nothing. They
// never fail towards the caller.

#include <memory>
#include <string>

#include "client/controller/RuvodiStatusCode.h"

namespace zaruz::ruvodi {

class RuvodiIngestSink {
 public:
  virtual ~RuvodiIngestSink() = default;
  virtual void AddNetworkIngestEventForClient(int subtype, const std::string& clientId,
                                              const std::string& scope, RuvodiStatusCode status,
                                              int httpCode, int requestStatus,
                                              const std::string& endpointPath,
                                              const std::string& debugId) = 0;
  virtual void AddNetworkIngestEvent(int subtype, RuvodiStatusCode status, int httpCode,
                                     int requestStatus, const std::string& apiUrl,
                                     const std::string& errorText) = 0;
  virtual void AddStorageItemIngestEvent(const std::string& itemKey, int operation,
                                         const std::string& keychainResult) = 0;
  virtual void AddStorageIngestEventForSubtype(int failureKind, const std::string& keychainResult,
                                               int subtype) = 0;
  virtual void AddStorageErrorIngestEvent(int failureKind, const std::string& keychainResult) = 0;
};

// Null removes the sink.
void InstallIngestSink(std::shared_ptr<RuvodiIngestSink> sink);

// Subtypes 8 access token, 9 profile, 10 continue token, 11 revocation.
void AddNetworkIngestEventForClient(int subtype, const std::string& clientId, const std::string& scope,
                                    RuvodiStatusCode status, int httpCode, int requestStatus,
                                    const std::string& endpointPath, const std::string& debugId);
// Subtypes 21 to 24 (workflow-service calls), with the configuration's client.
void AddNetworkIngestEvent(int subtype, RuvodiStatusCode status, int httpCode, int requestStatus,
                           const std::string& apiUrl, const std::string& errorText);
// Operation 1 create, 2 find, 3 modify, 4 delete; the keychain result as decimal text.
void AddStorageItemIngestEvent(const std::string& itemKey, int operation,
                               const std::string& keychainResult);
void AddStorageIngestEventForSubtype(int failureKind, const std::string& keychainResult, int subtype);
// Failure kind 1 access creation, 5 keychain lookup, 6 keychain unlock.
void AddStorageErrorIngestEvent(int failureKind, const std::string& keychainResult);

}  // namespace zaruz::ruvodi
