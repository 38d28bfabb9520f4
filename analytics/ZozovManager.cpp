/*
 * Posts analytics events to the Zozov service as single-record XML lists and checks that each
 * answer names the event posted. A client app is registered first; its key later travels as an
 * item's send target and is resolved to a source text when the event is posted. createEvent only
 * fills and registers an event, while the record, timestamp and list are made in postEvents. That
 * method can run on the sender's thread as well as the caller's, so the client app table has its
 * own mutex. One process-wide instance sits behind a second mutex and can be destroyed and created
 * anew.
 */
#include "analytics/ZozovManager.h"

#include <memory>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/ZozovEvent.h"
#include "app/config/ConfigXml.h"
#include "core/XMLParser.h"

namespace AnalyticsFramework {

using zevozo::kLogDebug;
using zevozo::kLogError;
using zevozo::kLogInfo;

namespace {

// A function-local static is built on first use, and the language makes that safe between threads,
// so callers during static initialisation of other units find a ready mutex.
std::mutex& ZozovInstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out the bare slot without locking; getInstance and destroyInstance both hold
// ZozovInstanceMutex around their use of it.
std::unique_ptr<ZozovManager>& ZozovInstance() {
  static std::unique_ptr<ZozovManager> instance;
  return instance;
}

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

ZozovManager::ZozovManager() : AnalyticsManager(false) {}

// The sender has to stop here and not only in the base destructor: by then clientApps_ and this
// class's postEvents override would be gone, while queued events still need both.
ZozovManager::~ZozovManager() { stopSender(); }

ZozovManager* ZozovManager::getInstance() {
  std::lock_guard<std::mutex> lock(ZozovInstanceMutex());
  if (!ZozovInstance()) ZozovInstance() = std::make_unique<ZozovManager>();
  return ZozovInstance().get();
}

// The instance is moved out under the lock but deleted after the inner block has released it.
// Stopping the sender can take as long as its remaining posts, and other callers of getInstance
// are not blocked meanwhile; they get a new manager. Pointers handed out earlier become invalid.
void ZozovManager::destroyInstance() {
  std::unique_ptr<ZozovManager> old;
  {
    std::lock_guard<std::mutex> lock(ZozovInstanceMutex());
    old = std::move(ZozovInstance());
  }
}

// Either output may be null and is then skipped. Environment 3, for example, shares the QA host
// with 2 but gives the path "/zozov/events/v1?env=qa2"; an unlisted number such as 7 keeps the
// production values set above the switch.
void ZozovManager::EndpointFor(int environment, std::string* baseUrl, std::string* path) {
  const char* variable = "ZADARIZIZO_ZOZOV_URL_PROD";
  const char* builtIn = "https://zozov.zaruz.example";
  std::string query;
  switch (environment) {
    case 1:
      variable = "ZADARIZIZO_ZOZOV_URL_DEV";
      builtIn = "https://zozov-dev.zaruz.example";
      break;
    case 2:
    case 3:
      variable = "ZADARIZIZO_ZOZOV_URL_QA";
      builtIn = "https://zozov-qa.zaruz.example";
      if (environment == 3) query = "?env=qa2";
      break;
    case 4:
    case 5:
    case 6:
      variable = "ZADARIZIZO_ZOZOV_URL_STAGE";
      builtIn = "https://zozov-stage.zaruz.example";
      if (environment == 5) query = "?env=PR-Prod";
      break;
    default:
      break;
  }
  if (baseUrl) *baseUrl = zzapp::ConfigXml::BaseUrlSetting(variable, builtIn);
  if (path) *path = std::string(kEventsPath) + query;
}

int ZozovManager::initialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                             const char* proxyPassword) {
  setLogger(logger);
  std::string base;
  std::string path;
  EndpointFor(environment, &base, &path);
  // Endpoint and credentials are in place before startSender, so the worker's first post already
  // finds them.
  setEndpoint(base, path);
  setProxyCredentials(proxyUser, proxyPassword);
  startSender();
  return kAnalyticsOK;
}

int ZozovManager::registerClientApp(const char** handle, const char* appName,
                                    const char* appVersion, const char* prefix) {
  if (!handle || !appName || !appVersion || !prefix) return kAnalyticsMissingArgument;
  zevozo::XMLParser xml;
  zevozo::CDNode root = nullptr;
  std::string descriptor;
  if (!xml.initWithXMLString("<ClientAppDescriptor/>") || !xml.getRootNode(root) ||
      !xml.createChildNodeWithNameAndValue("clientAppName", appName, root) ||
      !xml.createChildNodeWithNameAndValue("clientAppVersion", appVersion, root) ||
      !xml.createChildNodeWithNameAndValue("zozovPrefix", prefix, root) ||
      !xml.getXMLString(descriptor)) {
    AnalyticsLog(logger(), kLogError, "", "Error contructing CAD xml");
    return kAnalyticsXmlFailed;
  }
  std::string key;
  if (!generateLowerCaseGuid(key)) return kAnalyticsGuidOrProperty;
  ClientAppRegistration registration{descriptor,
                                     Text(prefix) + "." + appName + "." + appVersion};
  std::lock_guard<std::mutex> lock(clientAppsMutex_);
  clientApps_.emplace(key, std::move(registration));
  auto it = clientApps_.find(key);
  if (it == clientApps_.end()) return kAnalyticsGuidOrProperty;
  *handle = it->first.c_str();  // the table's own key text: stable while the entry lives
  return kAnalyticsOK;
}

// Copies the entry while the lock is held, so the caller can go on using it during a long post
// without blocking registrations.
bool ZozovManager::findClientApp(const std::string& key, ClientAppRegistration* out) const {
  std::lock_guard<std::mutex> lock(clientAppsMutex_);
  auto it = clientApps_.find(key);
  if (it == clientApps_.end()) return false;
  *out = it->second;
  return true;
}

int ZozovManager::createEvent(const char** handle, const char* eventCode, const char* subCode,
                              const char* userGuid, const char* requestActionCode,
                              const char* userTid, const char* blob) {
  if (!handle || !eventCode || !subCode) return kAnalyticsMissingArgument;
  auto event = std::make_unique<ZozovEvent>();
  event->eventCode = eventCode;
  event->subCode = subCode;
  event->userGuid = Text(userGuid);
  event->requestActionCode = Text(requestActionCode);
  event->userTid = Text(userTid);
  event->blob = Text(blob);
  return registerEvent(std::move(event), handle);
}

// Both failures give an empty text, which postEvents treats like a wrong GUID: an unreadable
// answer also leads to the repeat.
std::string ZozovManager::AcknowledgedGuid(const std::string& response) {
  zevozo::XMLParser xml;
  std::string guid;
  if (!xml.initWithXMLString(response)) return std::string();
  if (!xml.stringValueForXQuery("/EventListReceipt/EventAck/@eventGuid", guid)) return std::string();
  return guid;
}

int ZozovManager::postEvents(const std::vector<AnalyticsData*>& items) {
  if (items.empty() || !items.front() || !items.front()->event) return kAnalyticsMissingArgument;
  AnalyticsData* item = items.front();
  ClientAppRegistration app;
  if (!findClientApp(item->sendTarget, &app)) return kAnalyticsUnknownClientApp;
  auto* event = dynamic_cast<ZozovEvent*>(item->event.get());
  if (!event) return kAnalyticsXmlFailed;

  std::string timestamp;
  getISOTimestamp(timestamp);
  // The time is taken at posting, so an event that waited in the queue carries its sending time.
  // It is set once before the loop, and a repeat therefore sends the same body.
  event->timestamp = timestamp;
  event->source = app.source;
  event->setProperty("TimeStamp", timestamp);
  // hasProperty is false for an empty value too, so only a non-empty id set by the caller is kept.
  if (!event->hasProperty("zovWorkflowID")) {
    std::string id = workflowId();
    if (!id.empty()) event->setProperty("zovWorkflowID", id);
  }

  std::string record;
  std::string body;
  zevozo::XMLParser recordXml;
  zevozo::XMLParser listXml;
  zevozo::CDNode recordRoot = nullptr;
  zevozo::CDNode listRoot = nullptr;
  if (!event->toXml(record) || !recordXml.initWithXMLString(record) ||
      !recordXml.getRootNode(recordRoot) || !listXml.initWithXMLString("<eventList/>") ||
      !listXml.getRootNode(listRoot) || !listXml.addChildToNode(recordRoot, listRoot) ||
      !listXml.getXMLString(body)) {
    AnalyticsLog(logger(), kLogError, "", "Error contructing raw xml to post to zozov");
    return kAnalyticsXmlFailed;
  }

  const zevozo::HTTPHeaderMap headers = {{"Content-Type", "text/xml"}};
  // A failed SendEvent leaves at once, without a repeat. Only a successful post with the wrong
  // acknowledgement reaches the wait, and the second such answer ends the loop with success, so at
  // most two posts are made.
  for (int attempt = 1;; ++attempt) {
    std::string response;
    int result = SendEvent(&response, body, {}, headers);
    if (result != kAnalyticsOK) return result;
    if (AcknowledgedGuid(response) == event->guid()) {
      AnalyticsLog(logger(), kLogDebug, "",
                   "Zozov: Events sent successfully. Response Guid Matched");
      return kAnalyticsOK;
    }
    if (attempt == 2) {
      AnalyticsLog(logger(), kLogInfo, "", "Zozov: Retrial also failed; Ignoring this event...");
      return kAnalyticsOK;
    }
    AnalyticsLog(logger(), kLogInfo, "",
                 "Zozov: Events sent successfully but response didn't come; trying once again...");
    waitBeforeRepeat();
  }
}

}  // namespace AnalyticsFramework
