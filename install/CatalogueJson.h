#pragma once
// JSON texts of the compatibility scripts and the feature entries.

#include <json/json.h>

#include "core/JsonDocument.h"

#include <memory>
#include <string>

namespace zzinstall {

// False when the text is not one JSON value.
inline bool ParseJsonText(const std::string& text, Json::Value& out) {
  return zevozo::ParseJsonDocument(text, out);
}

// One line without blanks, keys in order.
inline std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace zzinstall
