/*
 * Runs a jsoncpp reader on a local value and moves the result out only after a successful parse,
 * folding exceptions into the same failure path.
 */
#include "core/JsonDocument.h"

#include <exception>
#include <memory>

namespace zevozo {

bool ParseJsonDocument(const std::string& text, Json::Value& out, std::string* errors,
                       const Json::CharReaderBuilder* settings) {
  std::string messages;
  Json::Value value;
  bool parsed = false;
  try {
    const Json::CharReaderBuilder defaults;
    std::unique_ptr<Json::CharReader> reader((settings ? *settings : defaults).newCharReader());
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &messages);
  } catch (const std::exception& e) {
    messages = e.what();
    parsed = false;
  }
  if (parsed) out = std::move(value);
  // Success clears the caller's string, so text from an earlier call cannot pass for an error.
  if (errors) *errors = parsed ? std::string() : messages;
  return parsed;
}

}  // namespace zevozo
