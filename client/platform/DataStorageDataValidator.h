#pragma once
// The argument checks of the secure storage, made before the keychain is
// touched. Lengths are in bytes. A failing check logs why at error level.

#include <string>

#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

class DataStorageDataValidator {
 public:
  static constexpr size_t kMaxResourceNameBytes = 255;
  static constexpr size_t kMaxKeyBytes = 513;
  static constexpr size_t kMaxAttributes = 64;
  static constexpr size_t kMaxAttributeTextBytes = 256;

  // No list, or at most 64 pairs whose names and values are at most 256 bytes.
  static bool ValidateAttributes(const QueryPairs* attributes);
  // 1 to 255 bytes.
  static bool ValidateDataResourceName(const std::string& resourceName);
  // 1 to 513 bytes.
  static bool ValidateDataKey(const std::string& key);
  // At least one byte.
  static bool ValidateKeychainDataLength(const std::string& data);
};

}  // namespace zaruz::ruvodi::internal
