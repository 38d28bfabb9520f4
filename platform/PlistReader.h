#pragma once
// Reads XML property lists (Info.plist, SystemVersion.plist, disk-image
// records) under the outside XML policy (OutsideXml.h): a DOCTYPE naming the
// property list's public identifier is fine; one declaring entities is refused.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zzplatform {

struct PlistValue {
  enum Kind { kString, kInteger, kReal, kBool, kDate, kData, kArray, kDict };
  Kind kind = kString;
  std::string text;  // string, integer, real, date, data (base64 text), bool ("true"/"false")
  std::vector<PlistValue> array;
  std::map<std::string, PlistValue> dict;

  // Child of a dict, or null.
  const PlistValue* find(const std::string& key) const;
  // Text of a dict child that is a scalar; "" when absent or not scalar.
  std::string getString(const std::string& key) const;
};

// Parses a property list document. False with a message in *error on failure.
bool ParsePlist(const std::string& xml, PlistValue* root, std::string* error = nullptr);
// Reads a property list file: a regular file of at most kMaxPlistFileBytes,
// never a link (platform/OwnedPath.h ReadFileAt).
constexpr size_t kMaxPlistFileBytes = 16u * 1024u * 1024u;
bool ReadPlistFile(const std::string& path, PlistValue* root, std::string* error = nullptr);

// Writes a value as an XML property list document.
std::string WritePlist(const PlistValue& root);

}  // namespace zzplatform
