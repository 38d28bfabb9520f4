#pragma once
// jsoncpp's readers throw, instead of failing, on a document nested deeper
// than their stack limit. Text from outside the process (service answers,
// settings files, pages) is parsed through here, where that is one more
// document that does not parse.

#include <json/json.h>

#include <string>

namespace zevozo {

// Parses one JSON document with the reader that `settings` describes
// (jsoncpp's defaults when null: comments, trailing commas and text after the
// document are let through). On success *out holds it; on failure *out is
// unchanged and *errors, when given, says why.
bool ParseJsonDocument(const std::string& text, Json::Value& out, std::string* errors = nullptr,
                       const Json::CharReaderBuilder* settings = nullptr);

}  // namespace zevozo
