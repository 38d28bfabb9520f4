/*
 * Translates the numbers of ingest events into report texts and decides which subtype and status a
 * failed keychain call is reported with. Lookups go through constant tables that are built on
 * first use and then only read, so callers need no lock. A storage failure takes its subtype and
 * status from StorageItemReport when the item is known by key, or from StorageErrorReport when
 * only the kind of call is. IsReportableStorageCode is the separate test for results that are to
 * stay out of the reports.
 */
#include "client/controller/RuvodiIngestTexts.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "client/controller/RuvodiStatusCode.h"
#include "client/platform/LogCall.h"
#include "client/platform/TimeTexts.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kIngestTextsConfigTag[] = "RuvodiIngestConfig";
constexpr char kIngestTextsEventTag[] = "RuvodiIngestEvent";
constexpr char kIngestNotDefined[] = "NotDefine";

const std::map<int, const char*>& ingestEventTypeTexts() {
  static const std::map<int, const char*> texts = {
      {kIngestEventWorkflow, "Workflow Notification"},
      {kIngestEventNetwork, "Network Access"},
      {kIngestEventStorage, "Storage Access"},
  };
  return texts;
}

// The numbering has gaps, such as 28 and 30 to 32; a number in a gap is converted to "NotDefine".
// A new storage subtype needs an entry here and one in ingestValueCategories, or its value text
// will be missing.
const std::map<int, const char*>& ingestSubtypeTexts() {
  static const std::map<int, const char*> texts = {
      {8, "GetDovAccessToken"},       {9, "GetDovProfile"},          {10, "GetDovContinueToken"},
      {11, "RevokeDeviceToken"},      {12, "GetProfile"},            {21, "GetErrorWF"},
      {22, "GetManageAccountWF"},     {23, "GetAltSigninWF"},        {24, "GetAdhocWF"},
      {25, "StorageGenericError"},    {26, "StoragePrincipal"},      {27, "StorageProxy"},
      {29, "StorageProfile"},         {33, "StorageUnlockFail"},     {34, "StorageCreateAccessFail"},
      {35, "GetPrincipal"},           {36, "GetProxyUsername"},      {37, "GetProxyPwd"},
      {40, "GetUserProfile"},         {41, "GetUserOsGUID"},         {44, "SavePrincipal"},
      {45, "SaveProxyUsername"},      {46, "SaveProxyPassword"},     {49, "SaveUserProfile"},
      {50, "SaveUserOsGUID"},         {53, "DeletePrincipal"},       {54, "DeleteProxyUsername"},
      {55, "DeleteProxyPassword"},    {58, "DeleteUserProfile"},     {59, "DeleteUserOsGuid"},
      {62, "ACLCopyContents"},        {63, "ACLSetContents"},        {64, "CopyACLList"},
      {65, "KeyChainCopyAttributes"}, {66, "KeyChainCopyAccess"},
  };
  return texts;
}

// Value categories: 1 the general one (a text of our choosing), 2 proxy,
// 3 principal, 4 the user's OS id; 7 the workflow events' value.
const std::map<int, const char*>& ingestValueTexts() {
  static const std::map<int, const char*> texts = {
      {1, "General"}, {2, "Proxy"}, {3, "Principal"}, {4, "OsUserId"}, {kIngestValueSubsequent, "Subsequent"},
  };
  return texts;
}

// Every subtype from 25 up that has a text above has a category here. The network and workflow
// subtypes, 8 to 24, have none.
const std::map<int, int>& ingestValueCategories() {
  static const std::map<int, int> categories = {
      {26, 3}, {35, 3}, {44, 3}, {53, 3},                                    // principal
      {27, 2}, {36, 2}, {37, 2}, {45, 2}, {46, 2}, {54, 2}, {55, 2},         // proxy
      {41, 4}, {50, 4}, {59, 4},                                             // OS user id
      {25, 1}, {29, 1}, {33, 1}, {34, 1}, {40, 1}, {49, 1}, {58, 1},         // general
      {62, 1}, {63, 1}, {64, 1}, {65, 1}, {66, 1},
  };
  return categories;
}

// The keychain's duplicate-item and item-not-found results, and the (subtype,
// result) pairs to keep out of the reports (none).
const std::set<std::string>& ingestSuppressedCodes() {
  // The lambda fills the set once, on the first call. A bare code in it applies to every subtype,
  // a key from MakeSuppressedCodeKey to one subtype only.
  static const std::set<std::string> codes = [] {
    const char* osCodes[] = {"-25299", "-25300"};
    const std::vector<std::pair<int, const char*>> pairs;
    std::set<std::string> built(std::begin(osCodes), std::end(osCodes));
    for (const auto& [subtype, code] : pairs) built.insert(MakeSuppressedCodeKey(subtype, code));
    return built;
  }();
  return codes;
}

// One stored item: the subtypes for reading, writing and removing it, and in other the complete
// report for the remaining kinds of call.
struct IngestItemSubtypes {
  const char* key;
  int read, write, remove;
  IngestStorageReport other;
};

// The keys must equal the caller's item key exactly, including case and blanks. An item missing
// here is still reported, but only as a general storage failure.
constexpr IngestItemSubtypes kIngestItemTable[] = {
    {"User DT", 35, 44, 53, {26, zaruz::ruvodi::kPrincipalStorageFailure}},
    {"Username", 36, 45, 54, {27, zaruz::ruvodi::kProxyAuthenticationRequired}},
    {"Password", 37, 46, 55, {27, zaruz::ruvodi::kProxyAuthenticationRequired}},
    {"User OS Info", 41, 50, 59, {29, zaruz::ruvodi::kStorageDataNotFound}},
    {"User Profile", 40, 49, 58, {29, zaruz::ruvodi::kStorageDataNotFound}},
};

}  // namespace

// A table value other than kEventType or kSubtype selects the value texts, so a new enumerator
// needs its own branch both here and in the logging below.
std::string ConvertEnumToStr(IngestTable table, int number) {
  const std::map<int, const char*>& texts = table == IngestTable::kEventType ? ingestEventTypeTexts()
                                            : table == IngestTable::kSubtype ? ingestSubtypeTexts()
                                                                              : ingestValueTexts();
  auto it = texts.find(number);
  if (it != texts.end()) return it->second;
  if (table == IngestTable::kEventType)
    RuvodiLog(kIngestTextsConfigTag, kLogError, "", "%s : Error - Ingest Event Workflow: %d Mapping Not Found",
              "ConvertEnumToStr", number);
  else if (table == IngestTable::kSubtype)
    RuvodiLog(kIngestTextsConfigTag, kLogError, "", "%s : Error - Ingest Event SubType: %d Mapping Not Found",
              "ConvertEnumToStr", number);
  else
    RuvodiLog(kIngestTextsConfigTag, kLogError, "", "%s : Error - Ingest Event Value: %d Mapping Not Found",
              "ConvertEnumToStr", number);
  return kIngestNotDefined;
}

std::string GetEnvironmentStr(int environment) {
  switch (environment) {
    case 1: return "dev";
    case 2: return "stage";
    case 3: return "qa";
    case 4: return "ppd";
    case 5: return "prod";
    default: break;
  }
  RuvodiLog(kIngestTextsEventTag, kLogError, "", "%s : Error - Environment: %d Mapping Not Found",
            "GetEnvironmentStr", environment);
  return "unspecified";
}

std::string GetSubtypeKindStr(int subtypeKind) {
  if (subtypeKind == 0) return "notifcation";
  if (subtypeKind == 1) return "response";
  return "unknown";
}

// Unlike the environment lookup above, an unlisted mode is not logged.
std::string GetOperatingModeStr(int32_t mode) {
  if (mode == 1) return "Named User";
  if (mode == 5) return "Named User Shared Device";
  return "Unknown";
}

// 0 is a key neither here nor in the value texts, so it can't be mistaken for a real category.
// Subtype 36 gives 2, which converts to "Proxy"; subtype 12 gives 0.
int GetIngestValueCategory(int subtype) {
  auto it = ingestValueCategories().find(subtype);
  return it == ingestValueCategories().end() ? 0 : it->second;
}

std::string MakeSuppressedCodeKey(int subtype, const std::string& code) {
  return std::to_string(subtype) + "|" + code;
}

// Looks for the code alone first, then for the pair. For subtype 35 and code "-25300" the first
// lookup already finds a match and the result is false; for "-50" it looks up "35|-50" as well,
// finds neither and returns true.
bool IsReportableStorageCode(int subtype, const std::string& code) {
  const auto& suppressed = ingestSuppressedCodes();
  return suppressed.count(code) == 0 && suppressed.count(MakeSuppressedCodeKey(subtype, code)) == 0;
}

// Kind 5 shares the read error with kind 2. Kinds 1 and 6, and unknown numbers, have no status of
// their own and take the generic one.
int StorageStatusForKind(int kind) {
  switch (kind) {
    case 2: return zaruz::ruvodi::kStorageReadError;
    case 3: return zaruz::ruvodi::kStorageWriteError;
    case 4: return zaruz::ruvodi::kStorageDeleteError;
    case 5: return zaruz::ruvodi::kStorageReadError;
    default: return zaruz::ruvodi::kGenericFailure;
  }
}

// For calls not tied to a known item. Kind 6 gives subtype 33 with the generic failure, while kind
// 3 gives the general subtype 25 with the write error, so there the status alone tells what was
// attempted.
IngestStorageReport StorageErrorReport(int kind) {
  int subtype = kind == 1 ? 34 : kind == 6 ? 33 : 25;
  return {subtype, StorageStatusForKind(kind)};
}

// For "User Profile", kind 3 gives subtype 49 with the write error, and kind 5 gives the row's
// other report, subtype 29 with kStorageDataNotFound. The status for such kinds thus comes from
// the row and not from StorageStatusForKind. An unknown key returns subtype 25 and the generic
// failure whatever the kind.
IngestStorageReport StorageItemReport(const std::string& itemKey, int kind) {
  for (const auto& item : kIngestItemTable) {
    if (itemKey != item.key) continue;
    switch (kind) {
      case 2: return {item.read, zaruz::ruvodi::kStorageReadError};
      case 3: return {item.write, zaruz::ruvodi::kStorageWriteError};
      case 4: return {item.remove, zaruz::ruvodi::kStorageDeleteError};
      default: return item.other;
    }
  }
  return {25, zaruz::ruvodi::kGenericFailure};
}

std::string GetIngestTimestamp() { return GetCurrentLocalTimeString(); }

}  // namespace zaruz::ruvodi::internal
