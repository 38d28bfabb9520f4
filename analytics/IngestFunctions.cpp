/*
 * Plain functions over the single IngestManager: they turn away null pointers where an argument is
 * required and pass back the manager's result code. The handle from IngestCreateEvent goes to
 * IngestAddEventProperty for each property and then to IngestSendEvent.
 */
#include "analytics/IngestFunctions.h"

#include "analytics/AnalyticsResult.h"
#include "analytics/IngestManager.h"

namespace AnalyticsFramework {

// Unlike the functions below, this one passes null pointers on to the manager unchecked.
int IngestInitialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                     const char* proxyPassword) {
  return IngestManager::getInstance()->initialize(logger, environment, proxyUser, proxyPassword);
}

int IngestFlush(int seconds) { return IngestManager::getInstance()->flush(seconds); }

int IngestSetHost(const char* host) {
  if (!host) return kAnalyticsMissingArgument;
  return IngestManager::getInstance()->setHost(host);
}

int IngestSetProxyCredentials(const char* user, const char* password) {
  // Only null is refused; empty strings reach the manager.
  if (!user || !password) return kAnalyticsMissingArgument;
  return IngestManager::getInstance()->setProxyCredentials(user, password);
}

int IngestCreateEvent(const char** handle, const char* project, const char* ingestType) {
  if (!handle || !project || !ingestType) return kAnalyticsMissingArgument;
  return IngestManager::getInstance()->createEvent(handle, project, ingestType);
}

int IngestAddEventProperty(const char* handle, const char* name, const char* value) {
  if (!handle || !name || !value) return kAnalyticsMissingArgument;
  return IngestManager::getInstance()->addEventProperty(handle, name, value);
}

int IngestSendEvent(const char* apiKey, const char* eventHandle, int mode) {
  if (!apiKey || !eventHandle) return kAnalyticsMissingArgument;
  return IngestManager::getInstance()->submitEvent(apiKey, eventHandle, mode);
}

int IngestShutdown() {
  // The sender has to stop while the instance still exists. The result is kAnalyticsOK whatever
  // happens in these two calls.
  IngestManager::getInstance()->stopSender();
  IngestManager::destroyInstance();
  return kAnalyticsOK;
}

}  // namespace AnalyticsFramework
