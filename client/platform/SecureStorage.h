#pragma once
// The library's store of lasting secrets: items named by a resource name and
// a key, each holding one byte string and, optionally, a list of name/value
// attributes kept as a second item beside it. Two stores live in the user's
// keychain (domain 0), the device store in the system's (domain 1).

#include <string>

#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

// Results of every storage operation. Numbers a helper application answers
// with are handed on as they are, so results stay plain ints.
enum SecureStorageStatus : int {
  kStorageSuccess = 0,
  kStorageGenericError = 1,  // an unnamed keychain failure, failed access rules, unknown domain
  kStorageDataConversionError = 2,
  kStorageDataRetrievalError = 3,
  kStorageNotAvailable = 4,  // no storage object, or the helper could not be asked
  kStorageInvalidParameter = 5,
  kStorageInsufficientMemory = 6,
  kStorageInsufficientSpace = 7,
  kStorageDataNotFound = 8,
  kStorageAccessDenied = 9,  // also: the keychain cannot be opened
};

enum StorageDomain : int {
  kStorageDomainUser = 0,    // the user's default keychain (user and VDI stores)
  kStorageDomainSystem = 1,  // the system's default keychain (device store)
};

// Attributes travel as an ordered list; no list (null) and an empty list
// differ: a save with an empty list writes an empty attributes item.
class SecureStorage {
 public:
  virtual ~SecureStorage() = default;

  virtual int SaveToUserStorage(const std::string& resourceName, const std::string& key,
                                const std::string& data, const QueryPairs* attributes) = 0;
  virtual int GetFromUserStorage(const std::string& resourceName, const std::string& key,
                                 std::string& data, QueryPairs* attributes) = 0;
  virtual int DeleteFromUserStorage(const std::string& resourceName, const std::string& key) = 0;
  virtual int SaveToDeviceStorage(const std::string& resourceName, const std::string& key,
                                  const std::string& data, const QueryPairs* attributes) = 0;
  virtual int GetFromDeviceStorage(const std::string& resourceName, const std::string& key,
                                   std::string& data, QueryPairs* attributes) = 0;
  virtual int DeleteFromDeviceStorage(const std::string& resourceName, const std::string& key) = 0;
};

}  // namespace zaruz::ruvodi::internal
