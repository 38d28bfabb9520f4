#pragma once
// IngestManager: the process-wide manager of the ingest (Pulsewell) service.
// Its sender groups queued events of one API key into a batch, and each batch
// is one POST of {"events": [...]} with one repeat after a failure, none after
// a proxy refusal (-9). The installer reaches it through the free functions
// of IngestFunctions.h.
//
// Endpoint: the stage host for environment 1, else the production host, path
// "/ingest/". Each host is a deployment setting, a full base URL in
// ZADARIZIZO_INGEST_URL_<STAGE|PROD> (scheme and port allowed; trailing "/"
// dropped), with built-in https defaults.

#include <atomic>
#include <string>

#include "analytics/AnalyticsManager.h"

namespace AnalyticsFramework {

class IngestManager : public AnalyticsManager {
 public:
  static constexpr const char* kIngestPath = "/ingest/";
  static constexpr const char* kLogTag = "IngestManager";

  IngestManager();
  ~IngestManager() override;

  static IngestManager* getInstance();
  static void destroyInstance();

  static std::string BaseUrlFor(int environment);

  // Stores logger and environment, sets the endpoint, stores the proxy texts
  // given and starts the sender. 0.
  int initialize(zevozo::Logger* logger, int environment, const char* proxyUser,
                 const char* proxyPassword);
  int environment() const { return environment_.load(); }
  // Registers an ingest event of the manager's environment: 0, -3 or -2.
  int createEvent(const char** handle, const char* project, const char* ingestType);
  // One batch: usable items (with an event and a send target) in order, each
  // stamped with the post time and given the workflow id (without braces) as
  // its missing "event.device_guid" / "event.session_guid"; the last usable
  // item's target is the API key ("api_key" query and "x-api-key" header).
  int postEvents(const std::vector<AnalyticsData*>& items) override;

 private:
  std::atomic<int> environment_{0};
};

}  // namespace AnalyticsFramework
