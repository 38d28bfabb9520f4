/*
 * Holds the user id and operating mode for ingest events in one mutex-guarded record that lasts
 * for the whole process.
 */
#include "client/controller/RuvodiIngestConfig.h"

#include "core/JsonDocument.h"

#include <json/json.h>

#include <memory>
#include <sstream>

namespace zaruz::ruvodi::internal {

RuvodiIngestConfig& RuvodiIngestConfig::GetInstance() {
  // Never freed: events may still be written late in the process's exit.
  static auto* instance = new RuvodiIngestConfig();
  return *instance;
}

void RuvodiIngestConfig::SetFromProfileJson(const std::string& profileJson) {
  if (profileJson.empty()) return;
  Json::Value profile;
  if (!zevozo::ParseJsonDocument(profileJson, profile)) return;
  // Looking up a key in a JSON array or scalar is an error in JsonCpp, so only an object goes
  // further.
  if (!profile.isObject()) return;
  const Json::Value& authId = profile["authId"];
  if (authId.isObject() || authId.isArray()) return;
  // A profile without the id clears the former user's one, and a numeric 42 becomes "42". Parsing
  // and conversion finish before the lock, so readers wait only for the move.
  std::string text = authId.isNull() ? std::string() : authId.asString();
  std::lock_guard<std::mutex> lock(mutex_);
  authId_ = std::move(text);
}

std::string RuvodiIngestConfig::GetAuthId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return authId_;
}

int32_t RuvodiIngestConfig::GetOperatingMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return operatingMode_;
}

void RuvodiIngestConfig::SetOperatingMode(int32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  operatingMode_ = mode;
}

}  // namespace zaruz::ruvodi::internal
