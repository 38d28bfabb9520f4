#pragma once
// JSON texts of the compatibility scripts and the feature entries.

#include <json/json.h>

#include <memory>
#include <string>

namespace zzinstall {

// False when the text is not one JSON value.
inline bool ParseJsonText(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// One line without blanks, keys in order.
inline std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace zzinstall
