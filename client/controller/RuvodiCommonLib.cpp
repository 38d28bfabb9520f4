/*
 * Translates the status numbers of the connector, workflow, storage and principal layers into
 * RuvodiStatusCode by table lookup, and logs operation outcomes. It also saves and reads the proxy
 * credentials through a storage manager obtained from the factory for the call. Both proxy
 * operations turn the storage status into the returned code and log the two numbers side by side.
 */
#include "client/controller/RuvodiCommonLib.h"

#include <iterator>
#include <memory>
#include <mutex>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

constexpr char kCommonLibComponent[] = "RuvodiCommonLib";
// What a storage manager that cannot be made counts as: storage not opened.
constexpr int kCommonLibStorageNotOpened = 4;

// The position is the connector status and the entry is the library's code: status 2 gives 238,
// while 42 or -1 lies outside and gives kGenericFailure. New entries belong at the end, as an
// insertion shifts the meaning of those after it.
constexpr int kCommonLibConnectorTable[] = {
    0,   5,   238, 301, 105, 501, 101, 102, 106, 103,  // 0-9
    108, 104, 501, 501, 239, 240, 241, 242, 317, 302,  // 10-19
    303, 304, 305, 306, 307, 503, 308, 309, 311, 312,  // 20-29
    313, 314, 315, 316, 318, 319, 320, 321, 323, 322,  // 30-39
    324, 326,                                          // 40-41
};
// Catches a lost or extra entry at compile time, but not two swapped ones.
static_assert(std::size(kCommonLibConnectorTable) == 42);

// Different statuses may share a code, so the mapping cannot be reversed: 14 and 16 both give 236.
constexpr int kWorkflowTable[] = {
    0,   229, 104, 103, 230, 231, 232, 233, 234, 235,  // 0-9
    501, 501, 501, 501, 236, 503, 236, 503, 503, 503,  // 10-19
    301, 302, 308, 306, 303, 304, 503, 102, 503, 501,  // 20-29
};
static_assert(std::size(kWorkflowTable) == 30);

// Indexed by the secure-storage status 0..11.
constexpr int kCommonLibStorageSetTable[] = {0, 503, 245, 246, 503, 5, 243, 244, 242, 238, 503, 251};
// Reading tells fewer failures apart than saving: statuses 2, 3, 5, 6 and 7 have codes of their
// own in the table above but all become 503 here.
constexpr int kCommonLibStorageGetTable[] = {0, 503, 503, 503, 503, 503, 503, 503, 242, 238, 503, 251};
static_assert(std::size(kCommonLibStorageSetTable) == 12 && std::size(kCommonLibStorageGetTable) == 12);

// Indexed by the principal-manager status 0..11 (6 is told apart by the caller).
constexpr int kCommonLibPrincipalTable[] = {0, 240, 239, 237, 238, 238, 218, 102, 5, 106, 104, 103};
static_assert(std::size(kCommonLibPrincipalTable) == 12);

// The bound comes from the array type, so it follows a table that grows. Negative indexes are
// refused too, and the caller picks the code for whatever falls outside.
template <size_t N>
RuvodiStatusCode lookup(const int (&table)[N], int index, RuvodiStatusCode otherwise) {
  if (index < 0 || index >= static_cast<int>(N)) return otherwise;
  return static_cast<RuvodiStatusCode>(table[index]);
}

// May give null, so callers test the pointer before using it.
std::unique_ptr<StorageManager> makeUserStorage() {
  return RuvodiLibFactory::GetInstance()->MakeStorageManager(1);
}

}  // namespace

RuvodiCommonLib& RuvodiCommonLib::GetInstance() {
  static RuvodiCommonLib instance;
  return instance;
}

RuvodiStatusCode RuvodiCommonLib::MapDOVConnectorStatus(int connectorStatus) const {
  return lookup(kCommonLibConnectorTable, connectorStatus, kGenericFailure);
}

RuvodiStatusCode RuvodiCommonLib::MapWorkflowStatus(int workflowStatus) const {
  return lookup(kWorkflowTable, workflowStatus, kGenericFailure);
}

RuvodiStatusCode RuvodiCommonLib::MapStorageStatusForSet(int storageStatus) {
  return lookup(kCommonLibStorageSetTable, storageStatus, kGenericFailure);
}

RuvodiStatusCode RuvodiCommonLib::MapStorageStatusForGet(int storageStatus) {
  return lookup(kCommonLibStorageGetTable, storageStatus, kGenericFailure);
}

// Status 6 means kStorageDataNotFound when saving and 218 otherwise. Unlike the other mappings, a
// number outside the table becomes kInternalError.
RuvodiStatusCode RuvodiCommonLib::MapPrincipalStatus(int principalStatus, bool saving) {
  if (principalStatus == 6 && saving) return RuvodiStatusCode::kStorageDataNotFound;
  return lookup(kCommonLibPrincipalTable, principalStatus, kInternalError);
}

void RuvodiCommonLib::LogStatus(const std::string& component, const std::string& operation,
                                const std::error_code& status) {
  std::lock_guard<std::mutex> lock(LogCallMutex());
  LoggerHandle logger = GetLogger(component, "", "");
  // Without a logger the status goes unrecorded; the caller's result is unaffected.
  if (!logger) return;
  std::string message = status.message();
  if (status.value() == kSuccess) {
    logger.Info("%s Status: %s", operation.c_str(), message.c_str());
  } else {
    // The status number in text form serves as the error id, so status 2 is logged under "2". The
    // temporary string lives until the call ends.
    logger.Error(std::to_string(status.value()).c_str(), "%s Status: %s", operation.c_str(), message.c_str());
  }
}

std::error_code RuvodiCommonLib::SetProxyCredentials(const std::string& userName, const std::string& password,
                                                     bool persist) {
  // Stays in place when no storage manager can be made, and then maps to 503.
  int storageStatus = kCommonLibStorageNotOpened;
  if (auto storage = makeUserStorage()) storageStatus = storage->SaveProxyCredentials(userName, password, persist);
  // Runs even if the save above failed. Neither a failed conversion nor a missing channel changes
  // the returned status, which reflects storage alone.
  if (persist) {
    std::string user, secret;
    if (RuvodiStringUtils::ConvertNativeStringToString(userName, user) &&
        RuvodiStringUtils::ConvertNativeStringToString(password, secret)) {
      // Both strings must have been converted before either is sent.
      if (auto channel = RuvodiLibFactory::GetRuvodiUCommands()) channel->SetProxyCredentials(user, secret);
    } else {
      RuvodiLog(kCommonLibComponent, kLogError, "", "%s: Could not launch RuvodiU, the string conversion failed",
                "SetProxyCredentials");
    }
  }
  RuvodiStatusCode status = MapStorageStatusForSet(storageStatus);
  RuvodiLog(kCommonLibComponent, kLogInfo, "", "%s - returned with : %s & %s", "SetProxyCredentials",
            ("SecureStorageStatus:" + std::to_string(storageStatus)).c_str(),
            ("RuvodiStatusCode:" + std::to_string(status)).c_str());
  return make_error_code(status);
}

APIStatusResult<GetProxyCredentialsApiResult> RuvodiCommonLib::GetProxyCredentials() {
  APIStatusResult<GetProxyCredentialsApiResult> result;
  result.status = make_error_code(kGenericFailure);
  int storageStatus = kCommonLibStorageNotOpened;
  std::string storedUser, storedPassword;
  if (auto storage = makeUserStorage()) storageStatus = storage->GetProxyCredentials(storedUser, storedPassword);
  if (storageStatus == 0) {
    std::string user, password;
    // An exception from the conversion or the allocation becomes kRuntimeError, and the record is
    // dropped so that a failure does not carry credentials.
    try {
      if (RuvodiStringUtils::ConvertNativeStringToString(storedUser, user) &&
          RuvodiStringUtils::ConvertNativeStringToString(storedPassword, password)) {
        result.result = std::make_shared<GetProxyCredentialsApiResult>(GetProxyCredentialsApiResult{user, password});
        result.status = make_error_code(kSuccess);
      } else {
        result.status = make_error_code(kRuntimeError);
      }
    } catch (...) {
      result.result.reset();
      result.status = make_error_code(kRuntimeError);
    }
  } else {
    // A storage status of 9 is reported as 238, for example, and no record is set.
    result.status = make_error_code(MapStorageStatusForGet(storageStatus));
  }
  RuvodiLog(kCommonLibComponent, kLogInfo, "", "%s - returned with : %s & %s", "GetProxyCredentials",
            ("SecureStorageStatus:" + std::to_string(storageStatus)).c_str(),
            ("RuvodiStatusCode:" + std::to_string(result.status.value())).c_str());
  return result;
}

}  // namespace zaruz::ruvodi
