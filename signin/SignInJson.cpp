/*
 * Wraps the JSON library for sign-in texts: parses them into values, reads members as strings and
 * writes values back.
 */
#include "signin/SignInJson.h"

#include "core/JsonDocument.h"

#include <memory>

namespace zzsignin {

bool ParseSignInJson(const std::string& text, Json::Value& root) {
  return !text.empty() && zevozo::ParseJsonDocument(text, root);
}

std::string SignInJsonText(const Json::Value& object, const char* key) {
  // Looking up a key needs an object, so arrays and scalars stop here.
  if (!object.isObject()) return "";
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : "";
}

std::string WriteSignInJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

}  // namespace zzsignin
