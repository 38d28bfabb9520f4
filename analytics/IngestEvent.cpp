/*
 * Builds the JSON body of an ingest post: toEventObject makes one event's object, toJson wraps it
 * in an "events" array and WriteCompactJson turns the tree into text. Because toEventObject
 * appends, several events can share one array. `time` has to be set first, or all three time
 * fields go out empty.
 */
#include "analytics/IngestEvent.h"

#include <memory>
#include <sstream>

namespace AnalyticsFramework {

IngestEvent::IngestEvent(std::string project, std::string ingestType, int environment)
    : project_(std::move(project)), ingestType_(std::move(ingestType)), environment_(environment) {}

void IngestEvent::toEventObject(Json::Value& events) const {
  Json::Value object(Json::objectValue);
  Json::Value data(Json::objectValue);
  data["event.guid"] = guid();
  data["event.dts_start"] = time;
  data["event.dts_end"] = time;
  // Runs after the three built-in fields so that a property of the same name wins.
  for (const Property& p : properties()) data[p.first] = p.second;
  object["data"] = data;
  object["environment"] = environment_ == 1 ? "STAGE" : "PROD";
  object["ingesttype"] = ingestType_;
  object["project"] = project_;
  object["time"] = time;
  events.append(object);
}

bool IngestEvent::toJson(std::string& out) const {
  Json::Value root(Json::objectValue);
  root["events"] = Json::Value(Json::arrayValue);
  toEventObject(root["events"]);
  out = WriteCompactJson(root);
  return true;
}

std::string WriteCompactJson(const Json::Value& value) {
  // The fast writer's bytes, through the builder (the fast writer is deprecated).
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = false;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream out;
  writer->write(value, &out);
  // The stream writer ends without a line feed, so it is added here.
  out << '\n';
  return out.str();
}

}  // namespace AnalyticsFramework
