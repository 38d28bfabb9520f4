/*
 * Turns batches of queued ingest events into one JSON POST, with a second attempt after a failure
 * other than a proxy refusal. getInstance() creates the shared manager on demand, initialize()
 * configures it and starts the sender, createEvent() registers events, and the sender hands queued
 * items to postEvents(). destroyInstance() takes the manager out of the shared slot and deletes
 * it.
 */
#include "analytics/IngestManager.h"

#include <memory>
#include <mutex>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/IngestEvent.h"
#include "app/config/ConfigXml.h"

namespace AnalyticsFramework {

using zevozo::kLogInfo;
using zevozo::kLogWarn;

namespace {

std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<IngestManager>& Instance() {
  static std::unique_ptr<IngestManager> instance;
  return instance;
}

}  // namespace

IngestManager::IngestManager() : AnalyticsManager(true) {}

// The sender calls the virtual postEvents(), so it has to stop here, while the IngestManager part
// of the object still exists; the base destructor would be too late.
IngestManager::~IngestManager() { stopSender(); }

IngestManager* IngestManager::getInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  if (!Instance()) Instance() = std::make_unique<IngestManager>();
  return Instance().get();
}

void IngestManager::destroyInstance() {
  // Declared outside the locked block so that the manager is deleted after the mutex is released.
  // Stopping the sender can take a while, and getInstance() need not wait for it.
  std::unique_ptr<IngestManager> old;
  {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    old = std::move(Instance());
  }
}

std::string IngestManager::BaseUrlFor(int environment) {
  if (environment == 1) {
    return zzapp::ConfigXml::BaseUrlSetting("ZADARIZIZO_INGEST_URL_STAGE",
                                            "https://ingest-stage.zaruz.example");
  }
  return zzapp::ConfigXml::BaseUrlSetting("ZADARIZIZO_INGEST_URL_PROD",
                                          "https://ingest.zaruz.example");
}

int IngestManager::initialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                              const char* proxyPassword) {
  setLogger(logger);
  environment_.store(environment);
  // Endpoint and proxy are set before startSender(), so the first batch already finds them.
  setEndpoint(BaseUrlFor(environment), kIngestPath);
  setProxyCredentials(proxyUser, proxyPassword);
  startSender();
  return kAnalyticsOK;
}

int IngestManager::createEvent(const char** handle, const char* project, const char* ingestType) {
  if (!handle || !project || !ingestType) return kAnalyticsMissingArgument;
  return registerEvent(std::make_unique<IngestEvent>(project, ingestType, environment()), handle);
}

int IngestManager::postEvents(const std::vector<AnalyticsData*>& items) {
  Json::Value events(Json::arrayValue);
  std::string apiKey;
  for (AnalyticsData* item : items) {
    auto* event = item ? dynamic_cast<IngestEvent*>(item->event.get()) : nullptr;
    if (!event) {
      AnalyticsLog(logger(), kLogWarn, kLogTag, "Data not found in vector");
      continue;
    }
    if (item->sendTarget.empty()) {
      AnalyticsLog(logger(), kLogWarn, kLogTag, "cadId not found in data");
      continue;
    }
    apiKey = item->sendTarget;
    getISOTimestamp(event->time);
    if (!event->hasProperty("event.device_guid") || !event->hasProperty("event.session_guid")) {
      std::string id = workflowId();
      // Cuts the first and last character: "{ab-12}" has 7, so substr(1, 5) leaves "ab-12". The
      // size check keeps size() - 2 from wrapping around on a shorter id.
      if (id.size() >= 2) id = id.substr(1, id.size() - 2);
      if (!event->hasProperty("event.device_guid")) event->setProperty("event.device_guid", id);
      if (!event->hasProperty("event.session_guid")) event->setProperty("event.session_guid", id);
    }
    event->toEventObject(events);
  }
  Json::Value root(Json::objectValue);
  root["events"] = events;
  // Built once, so both attempts send the same body with the same timestamps.
  const std::string body = WriteCompactJson(root);
  const zevozo::QueryParameters query = {{"api_key", apiKey}};
  const zevozo::HTTPHeaderMap headers = {{"Content-Type", "application/json"},
                                         {"x-api-key", apiKey}};
  std::string response;
  int result = SendEvent(&response, body, query, headers);
  if (result == kAnalyticsOK || result == kAnalyticsProxyAuth) return result;
  AnalyticsLog(logger(), kLogInfo, "", "Ingest: Event response not successful; trying once again...");
  waitBeforeRepeat();
  result = SendEvent(&response, body, query, headers);
  if (result != kAnalyticsOK) {
    AnalyticsLog(logger(), kLogInfo, "", "Ingest: Retrial also failed; Ignoring this event...");
  }
  return result;
}

}  // namespace AnalyticsFramework
