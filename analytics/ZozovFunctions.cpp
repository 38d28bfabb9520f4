/*
 * Offers the event service as plain functions over C strings, each passing its work to the single
 * ZozovManager. Several reject missing arguments before the manager is reached, and the handles
 * given out by the register and create calls are what ZozovSendEvent takes together.
 */
#include "analytics/ZozovFunctions.h"

#include "analytics/AnalyticsResult.h"
#include "analytics/ZozovManager.h"

namespace AnalyticsFramework {

// No argument is checked here, so null pointers reach the manager as they are.
int ZozovInitialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                    const char* proxyPassword) {
  return ZozovManager::getInstance()->initialize(logger, environment, proxyUser, proxyPassword);
}

int ZozovFlush(int seconds) { return ZozovManager::getInstance()->flush(seconds); }

int ZozovSetProxyCredentials(const char* user, const char* password) {
  if (!user || !password) return kAnalyticsMissingArgument;
  return ZozovManager::getInstance()->setProxyCredentials(user, password);
}

int ZozovRegisterClientApp(const char** handle, const char* appName, const char* appVersion,
                           const char* prefix) {
  if (!handle || !appName || !appVersion || !prefix) return kAnalyticsMissingArgument;
  return ZozovManager::getInstance()->registerClientApp(handle, appName, appVersion, prefix);
}

int ZozovCreateEvent(const char** handle, const char* eventCode, const char* subCode,
                     const char* userGuid, const char* requestActionCode, const char* userTid,
                     const char* blob) {
  // Both codes must be non-empty as well as non-null. The remaining texts are optional at this
  // level and may be passed on as null.
  if (!handle || !eventCode || !subCode || !*eventCode || !*subCode) {
    return kAnalyticsMissingArgument;
  }
  return ZozovManager::getInstance()->createEvent(handle, eventCode, subCode, userGuid,
                                                  requestActionCode, userTid, blob);
}

// An empty name or value passes this check; only null is refused.
int ZozovAddEventProperty(const char* handle, const char* name, const char* value) {
  if (!handle || !name || !value) return kAnalyticsMissingArgument;
  return ZozovManager::getInstance()->addEventProperty(handle, name, value);
}

int ZozovSendEvent(const char* clientAppHandle, const char* eventHandle, int mode) {
  if (!clientAppHandle || !eventHandle) return kAnalyticsMissingArgument;
  return ZozovManager::getInstance()->submitEvent(clientAppHandle, eventHandle, mode);
}

// The sender is stopped while the manager still exists, and only then is the instance destroyed.
// The result is kAnalyticsOK whatever the two steps did.
int ZozovShutdown() {
  ZozovManager::getInstance()->stopSender();
  ZozovManager::destroyInstance();
  return kAnalyticsOK;
}

}  // namespace AnalyticsFramework
