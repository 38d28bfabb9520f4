#include "signin/SignInJson.h"

#include <memory>

namespace zzsignin {

bool ParseSignInJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return !text.empty() && reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

std::string SignInJsonText(const Json::Value& object, const char* key) {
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
