#pragma once
// Script pieces of the scripted server for the sign-in tests.

#include <json/json.h>

#include <string>

namespace zzsignin::testing {

inline Json::Value StandInRoute(const char* method, const char* path, const Json::Value& response) {
  Json::Value route;
  route["method"] = method;
  route["path"] = path;
  route["responses"].append(response);
  return route;
}

// A response computed by the server's named responder.
inline Json::Value StandInResponder(const char* name) {
  Json::Value response;
  response["responder"] = name;
  return response;
}

inline Json::Value StandInAnswer(int status, const std::string& body) {
  Json::Value response;
  response["status"] = status;
  response["body"] = body;
  return response;
}

inline std::string StandInScriptText(const Json::Value& script) {
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

}  // namespace zzsignin::testing
