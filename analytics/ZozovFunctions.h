#pragma once
// The Zozov service's free functions: what the installer's Zozov facade calls.
// Each returns a result code of AnalyticsResult.h; a missing (null) argument
// gives -3 before anything else happens.

#include "core/Logger.h"

namespace AnalyticsFramework {

// ZozovManager::initialize of the process-wide manager; the proxy texts may be null.
int ZozovInitialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                    const char* proxyPassword);
// Waits up to `seconds` for the queue to empty, then discards the rest. 0.
int ZozovFlush(int seconds);
// Both texts required.
int ZozovSetProxyCredentials(const char* user, const char* password);
int ZozovRegisterClientApp(const char** handle, const char* appName, const char* appVersion,
                           const char* prefix);
// The handle, event code and sub code are required and the codes not empty;
// the other four may be null.
int ZozovCreateEvent(const char** handle, const char* eventCode, const char* subCode,
                     const char* userGuid, const char* requestActionCode, const char* userTid,
                     const char* blob);
int ZozovAddEventProperty(const char* handle, const char* name, const char* value);
// Submits the event with the client app as its target: mode 2 queues it, any
// other mode posts it on this thread.
int ZozovSendEvent(const char* clientAppHandle, const char* eventHandle, int mode);
// Stops the sender (it posts what is still queued) and deletes the manager. 0.
int ZozovShutdown();

}  // namespace AnalyticsFramework
