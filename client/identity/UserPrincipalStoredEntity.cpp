/*
 * Turns the principal record into JSON text and builds it back from a parsed value. The two
 * directions share their five member names, so a name changed in one must change in the other, and
 * records already stored would then read back with that member missing.
 */
#include "client/identity/UserPrincipalStoredEntity.h"

#include <json/value.h>
#include <json/writer.h>

#include <exception>

#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

std::unique_ptr<UserPrincipalStoredEntity> UserPrincipalStoredEntity::FromJson(const Json::Value& value) {
  std::string creatorId = value.get("creatorId", "").asString();
  std::string deviceToken = value.get("deviceToken", "").asString();
  uint64_t creation = value.get("creationTimestamp", 0).asUInt64();
  uint64_t modification = value.get("modificationTimestamp", 0).asUInt64();
  std::string identifier = value.get("identifierForDOVInteraction", "").asString();
  return std::make_unique<UserPrincipalStoredEntity>(std::move(creatorId), creation, modification,
                                                     std::move(deviceToken), std::move(identifier));
}

bool UserPrincipalStoredEntity::Serialize(std::string& text) const {
  try {
    Json::Value value(Json::objectValue);
    value["creatorId"] = creatorId_;
    value["deviceToken"] = deviceToken_;
    // The cast names jsoncpp's own 64-bit type, so the right constructor is chosen where uint64_t
    // is a different type. Milliseconds such as 1797156348123 do not fit in 32 bits.
    value["creationTimestamp"] = Json::UInt64(creationTimestamp_);
    value["modificationTimestamp"] = Json::UInt64(modificationTimestamp_);
    value["identifierForDOVInteraction"] = identifierForDOVInteraction_;
    text = Json::writeString(Json::StreamWriterBuilder(), value);
    return true;
  } catch (const std::exception&) {
    RuvodiLog(component_.c_str(), kLogError, "", "Exception thrown in %s", "Serialize");
    return false;
  }
}

}  // namespace zaruz::ruvodi::internal
