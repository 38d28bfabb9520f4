#pragma once
// The stored principal: one JSON object of five members, written by jsoncpp's
// stream writer at its defaults (tabs, keys in alphabetical order):
//   {
//   	"creationTimestamp" : 1797156348123,
//   	"creatorId" : "RUVODI_CREATOR_ID",
//   	"deviceToken" : "<header>.<payload>.<signature>",
//   	"identifierForDOVInteraction" : "<Base64 of the encrypted identifier>",
//   	"modificationTimestamp" : 1797156348123
//   }
// Read with the reader at its defaults: member order and layout do not matter.
// The device token is kept as issued: the item store protects it at rest.

#include <cstdint>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace zaruz::ruvodi::internal {

class UserPrincipalStoredEntity {
 public:
  UserPrincipalStoredEntity(std::string creatorId, uint64_t creationTimestamp,
                            uint64_t modificationTimestamp, std::string deviceToken,
                            std::string identifierForDOVInteraction)
      : creatorId_(std::move(creatorId)),
        creationTimestamp_(creationTimestamp),
        modificationTimestamp_(modificationTimestamp),
        deviceToken_(std::move(deviceToken)),
        identifierForDOVInteraction_(std::move(identifierForDOVInteraction)) {}

  // Missing members read as "" and 0. Throws (Json::Exception) on a member of
  // the wrong kind, or a value that is neither an object nor null.
  static std::unique_ptr<UserPrincipalStoredEntity> FromJson(const Json::Value& value);
  // The JSON text; false (logged, output untouched) when writing failed.
  bool Serialize(std::string& text) const;

  const std::string& GetCreatorId() const { return creatorId_; }
  uint64_t GetCreationTimestamp() const { return creationTimestamp_; }
  uint64_t GetModificationTimestamp() const { return modificationTimestamp_; }
  const std::string& GetDeviceToken() const { return deviceToken_; }
  // The encrypted identifier, Base64.
  const std::string& GetIdentifierForDOVInteraction() const { return identifierForDOVInteraction_; }

 private:
  const std::string component_ = "UserPrincipalStoredEntity";
  std::string creatorId_;
  uint64_t creationTimestamp_;
  uint64_t modificationTimestamp_;
  std::string deviceToken_;
  std::string identifierForDOVInteraction_;
};

}  // namespace zaruz::ruvodi::internal
