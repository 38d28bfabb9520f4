/*
 * Builds the scripted server's JSON for the library's ingest service: rejection answers, the one
 * POST route that plays a list of answers, and a script holding just that route.
 */
#include "testbed/LibraryIngestStandIn.h"

namespace zztestbed {

Json::Value LibraryIngestRejection(const std::string& message, int status) {
  Json::Value body;
  body["error-response"]["message"] = message;
  Json::Value answer;
  answer["status"] = status;
  // Headers are a list of [name, value] pairs; the empty array appended first becomes element 0,
  // which the next two lines fill.
  answer["headers"].append(Json::Value(Json::arrayValue));
  answer["headers"][0].append("Content-Type");
  answer["headers"][0].append("application/json");
  answer["body"] = Json::writeString(Json::StreamWriterBuilder(), body);
  return answer;
}

Json::Value LibraryIngestRoute(const std::vector<Json::Value>& answers) {
  Json::Value route;
  route["path"] = kLibraryIngestPath;
  route["method"] = "POST";
  route["responses"] = Json::Value(Json::arrayValue);
  for (const Json::Value& answer : answers) route["responses"].append(answer);
  return route;
}

std::string LibraryIngestScript(const std::vector<Json::Value>& answers) {
  Json::Value script;
  script["routes"].append(LibraryIngestRoute(answers));
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

}  // namespace zztestbed
