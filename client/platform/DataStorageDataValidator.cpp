/*
 * Checks the sizes of storage arguments before DataStorage uses them and logs the reason for a
 * refusal. Sizes are counted in bytes, so a non-ASCII character in UTF-8 uses up more than one.
 */
#include "client/platform/DataStorageDataValidator.h"

#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kValidatorTag[] = "DataStorageDataValidator";

}  // namespace

// A null list is valid and means that no attributes were given. Exactly kMaxAttributes pairs still
// pass.
bool DataStorageDataValidator::ValidateAttributes(const QueryPairs* attributes) {
  if (!attributes) return true;
  if (attributes->size() > kMaxAttributes) {
    RuvodiLog(kValidatorTag, kLogError, "", "%s failed: attributes count limit exceeded.", "ValidateAttributes");
    return false;
  }
  for (const auto& [name, value] : *attributes) {
    if (name.size() > kMaxAttributeTextBytes || value.size() > kMaxAttributeTextBytes) {
      RuvodiLog(kValidatorTag, kLogError, "", "%s failed: attributes size limit exceeded.", "ValidateAttributes");
      return false;
    }
  }
  return true;
}

bool DataStorageDataValidator::ValidateDataResourceName(const std::string& resourceName) {
  if (!resourceName.empty() && resourceName.size() <= kMaxResourceNameBytes) return true;
  RuvodiLog(kValidatorTag, kLogError, "", "%s failed: resource name size not valid.", "ValidateDataResourceName");
  return false;
}

// SaveToStorage also applies this to the key with the attributes suffix added.
bool DataStorageDataValidator::ValidateDataKey(const std::string& key) {
  if (!key.empty() && key.size() <= kMaxKeyBytes) return true;
  RuvodiLog(kValidatorTag, kLogError, "", "%s failed: key size not valid.", "ValidateDataKey");
  return false;
}

// Only empty data is refused; there is no upper limit here.
bool DataStorageDataValidator::ValidateKeychainDataLength(const std::string& data) {
  if (!data.empty()) return true;
  RuvodiLog(kValidatorTag, kLogError, "", "%s failed: keychain data size not valid.", "ValidateKeychainDataLength");
  return false;
}

}  // namespace zaruz::ruvodi::internal
