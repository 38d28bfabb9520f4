#pragma once
// The text tables the library's ingest events are written with, the rule that
// keeps some keychain results out of the reports, the storage report tables
// and the event timestamp.

#include <cstdint>
#include <string>

namespace zaruz::ruvodi::internal {

// Event types.
constexpr int kIngestEventWorkflow = 2;
constexpr int kIngestEventNetwork = 3;
constexpr int kIngestEventStorage = 4;

// Subtypes the library's own code uses by number.
constexpr int kIngestSubtypeGetProfile = 12;
constexpr int kIngestSubtypeGetPrincipal = 35;
constexpr int kIngestSubtypeGetProxyUsername = 36;
constexpr int kIngestSubtypeGetProxyPwd = 37;

// The value of a workflow event ("Subsequent").
constexpr int kIngestValueSubsequent = 7;

enum class IngestTable { kEventType, kSubtype, kValue };

// The text of a number in one table; "NotDefine" and an ERROR line for a
// number the table does not hold.
std::string ConvertEnumToStr(IngestTable table, int number);
// 1 "dev", 2 "stage", 3 "qa", 4 "ppd", 5 "prod"; else "unspecified" and an
// ERROR line.
std::string GetEnvironmentStr(int environment);
// 0 "notifcation", 1 "response", else "unknown".
std::string GetSubtypeKindStr(int subtypeKind);
// 1 "Named User", 5 "Named User Shared Device", else "Unknown".
std::string GetOperatingModeStr(int32_t mode);
// The value category of a storage subtype (0 when it has none).
int GetIngestValueCategory(int subtype);

// "<subtype>|<code>".
std::string MakeSuppressedCodeKey(int subtype, const std::string& code);
// False for the keychain's duplicate-item and item-not-found results
// ("-25299", "-25300"), whatever the subtype.
bool IsReportableStorageCode(int subtype, const std::string& code);

// Subtype and status of a storage report.
struct IngestStorageReport {
  int subtype;
  int status;
  bool operator==(const IngestStorageReport&) const = default;
};
// Kinds of keychain call: 1 creating an item's access object, 2 read,
// 3 write, 4 delete, 5 another keychain call, 6 unlocking the keychain.
int StorageStatusForKind(int kind);
IngestStorageReport StorageErrorReport(int kind);
IngestStorageReport StorageItemReport(const std::string& itemKey, int kind);

// The library clock's local time as "2024-05-06T14:03:27.041+0200".
std::string GetIngestTimestamp();

}  // namespace zaruz::ruvodi::internal
