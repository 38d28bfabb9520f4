#pragma once
// ZozovManager: the process-wide manager of the Zozov event service. It keeps
// the registered client applications, registers Zozov events and posts each
// one alone as an XML event list, checking the service's acknowledgement: an
// answer that acknowledges another GUID gets one repeat of the same post.
// The installer reaches it through the free functions of ZozovFunctions.h.
//
// Endpoint by environment: 1 development, 2 QA, 3 QA with "?env=qa2", 4 and 6
// stage, 5 stage with "?env=PR-Prod", any other production; the path is
// "/zozov/events/v1". Each host is a deployment setting, a full base URL in
// ZADARIZIZO_ZOZOV_URL_<DEV|QA|STAGE|PROD> (scheme and port allowed; trailing
// "/" dropped), with built-in https defaults.

#include <map>
#include <mutex>
#include <string>

#include "analytics/AnalyticsManager.h"

namespace AnalyticsFramework {

struct ClientAppRegistration {
  std::string descriptorXml;  // the ClientAppDescriptor document
  std::string source;         // prefix + "." + app name + "." + app version
};

class ZozovManager : public AnalyticsManager {
 public:
  static constexpr const char* kEventsPath = "/zozov/events/v1";

  ZozovManager();
  ~ZozovManager() override;

  // Created on first use; destroyInstance stops its sender and deletes it.
  static ZozovManager* getInstance();
  static void destroyInstance();

  // The endpoint of an environment number (see above).
  static void EndpointFor(int environment, std::string* baseUrl, std::string* path);

  // Stores the logger, sets the endpoint, stores the proxy texts given and
  // starts the sender. 0.
  int initialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                 const char* proxyPassword);
  // 0 with *handle = the registration's key (valid while the manager lives);
  // -3 for a missing argument, -6 when the descriptor cannot be built, -2
  // without a GUID.
  int registerClientApp(const char** handle, const char* appName, const char* appVersion,
                        const char* prefix);
  // Registers an event: 0, -3 (no handle, event code or sub code) or -2. The
  // last four texts may be null.
  int createEvent(const char** handle, const char* eventCode, const char* subCode,
                  const char* userGuid, const char* requestActionCode, const char* userTid,
                  const char* blob);
  // Posts the first item: -3 without one, -8 for an unknown client app, -6
  // when the event list cannot be built, else SendEvent's result. A 0 whose
  // answer does not acknowledge the event's GUID is repeated once after the
  // repeat wait; the repeat's acknowledgement is not required (0).
  int postEvents(const std::vector<AnalyticsData*>& items) override;

  // The GUID of "/EventListReceipt/EventAck/@eventGuid" in an answer; "" when
  // the answer is not XML or has none.
  static std::string AcknowledgedGuid(const std::string& response);

 private:
  bool findClientApp(const std::string& key, ClientAppRegistration* out) const;

  mutable std::mutex clientAppsMutex_;
  std::map<std::string, ClientAppRegistration> clientApps_;
};

}  // namespace AnalyticsFramework
