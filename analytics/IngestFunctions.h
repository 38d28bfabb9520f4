#pragma once
// The ingest service's free functions: what the installer's ingest facade
// calls. Each returns a result code of AnalyticsResult.h; a missing (null)
// argument gives -3 before anything else happens.

#include "core/Logger.h"

namespace AnalyticsFramework {

// IngestManager::initialize of the process-wide manager; the proxy texts may be null.
int IngestInitialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                     const char* proxyPassword);
// Waits up to `seconds` for the queue to empty, then discards the rest. 0.
int IngestFlush(int seconds);
// Endpoint base "https://" + host.
int IngestSetHost(const char* host);
// Both texts required.
int IngestSetProxyCredentials(const char* user, const char* password);
int IngestCreateEvent(const char** handle, const char* project, const char* ingestType);
int IngestAddEventProperty(const char* handle, const char* name, const char* value);
// Submits the event with the API key as its target: mode 2 queues it, any
// other mode posts it on this thread.
int IngestSendEvent(const char* apiKey, const char* eventHandle, int mode);
// Stops the sender (it posts what is still queued) and deletes the manager. 0.
int IngestShutdown();

}  // namespace AnalyticsFramework
