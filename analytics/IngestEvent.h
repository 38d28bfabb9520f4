#pragma once
// IngestEvent: an event of the ingest service and its JSON form.

#include <json/json.h>

#include <string>

#include "analytics/AnalyticsEvent.h"

namespace AnalyticsFramework {

class IngestEvent : public AnalyticsEvent {
 public:
  IngestEvent(std::string project, std::string ingestType, int environment);

  // The post time (getISOTimestamp), empty until the event is posted.
  std::string time;
  const std::string& project() const { return project_; }
  const std::string& ingestType() const { return ingestType_; }
  int environment() const { return environment_; }

  // Appends {"data": {"event.guid", "event.dts_start", "event.dts_end", then
  // every property (a property of one of those names replaces it)},
  // "environment": "STAGE" (environment 1) or "PROD", "ingesttype", "project",
  // "time"} to the array. Every value is a string.
  void toEventObject(Json::Value& events) const;
  // {"events": [its event object]} as WriteCompactJson writes it. True.
  bool toJson(std::string& out) const override;

 private:
  std::string project_;
  std::string ingestType_;
  int environment_;
};

// The ingest service's body form: no spaces or line breaks, object members in
// name order, non-ASCII escaped, one line feed at the end.
std::string WriteCompactJson(const Json::Value& value);

}  // namespace AnalyticsFramework
