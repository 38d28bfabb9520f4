/*
 * Turns the library's numeric statuses into std::error_code objects and readable texts, and
 * translates identity-connector results into the same numbers. Two constant tables hold the data:
 * one pairs a value with its text and is searched, the other is indexed directly by connector
 * status. A code built by make_error_code carries the shared category object, whose message() does
 * the text search when asked. Both tables are fixed at compile time, so lookups need no lock and
 * no set-up call.
 */
#include "client/controller/RuvodiStatusCode.h"

#include <iterator>

namespace zaruz::ruvodi {

namespace {

struct Text {
  int value;
  const char* text;
};

// Rows may stand in any order, since the search compares values, but the first of two rows with
// the same value would win. The numbers have gaps (12 is followed by 101), so a value can't serve
// as an index here. A new enumerator without a row still compiles and reads as "Unhandled Error".
constexpr Text kTexts[] = {
    {0, "Success"},
    {1, "Profile Result Pending"},
    {2, "Not Configured"},
    {3, "Already Configured"},
    {4, "Not Implemented"},
    {5, "Invalid Param"},
    {6, "Invalid Ruvodi Config"},
    {7, "Invalid Notification ID"},
    {8, "Invalid Application ID Error"},
    {9, "Invalid Application Version Error"},
    {10, "Invalid Profile Status"},
    {11, "Sign In is not available"},
    {12, "This feature is not available"},
    {101, "Invalid URL"},
    {102, "Network Error"},
    {103, "Proxy Authentication Required"},
    {104, "Unauthorised Server Call"},
    {105, "HTTP Request Cancelled"},
    {106, "HTTP Request Timed Out"},
    {107, "HTTP Failure"},
    {108, "HTTP SSL Failure"},
    {214, "Error Fetching Access Token"},
    {218, "Data Not Found : Principal"},
    {219, "Principal Storage Failure"},
    {220, "Error Fetching Access Token : Invalid Device Token"},
    {229, "Workflow Retrieval Failed"},
    {230, "Failed To Create Request Body"},
    {231, "Error Fetching Voriro Workflow"},
    {232, "Error Fetching Workflow"},
    {233, "Error Fetching DOV Jump token"},
    {234, "Parsing Error : Workflow JSON"},
    {235, "Invalid Workflow Type In Response"},
    {236, "Parsing Error"},
    {237, "Storage Parse Error"},
    {238, "Storage Access Denied"},
    {239, "Storage Read Error"},
    {240, "Storage Write Error"},
    {241, "Storage Delete Error"},
    {242, "Storage Data Not Found"},
    {243, "Storage Error : Insufficient memory"},
    {244, "Storage Error : Insufficient size"},
    {245, "Storage Error : Data conversion failure"},
    {246, "Storage Error : Data not found"},
    {248, "Cannot fetch with RuvodiU nottified token temporarily"},
    {250, "Failed to load data from storage to memory"},
    {251, "User Clock has been rolled back"},
    {255, "The last status heading of the library"},
    {301, "DOV Error : Access Denied"},
    {302, "DOV Error : Invalid Client"},
    {303, "DOV Error : Invalid Grant"},
    {304, "DOV Error : Unauthorized Client"},
    {305, "DOV Error : Unsupported Response Type"},
    {306, "DOV Error : Invalid Scope"},
    {307, "DOV Error : Unsupported Grant Type"},
    {308, "DOV Error : Bad Request"},
    {309, "DOV Error : TOU has Changed"},
    {310, "DOV Error : Failure in Revoking Device Token"},
    {311, "DOV Error : Terms of use acceptance is not current"},
    {312, "DOV Error : Email Verification Status does not meet required policy"},
    {313, "DOV Error : Some issue with the user account requires attention/action"},
    {314, "DOV Error : Account is currently disabled"},
    {315, "DOV Error : Some issue with the subscription requires attention/action"},
    {316, "DOV Error : No current subscription exists for the user"},
    {317, "DOV Error : Jump url handling required"},
    {318, "DOV Error : Password has recently been changed for the user. Need to sign in again."},
    {319, "DOV Error : Email address needs to be updated in the account."},
    {320,
     "DOV Error : Age confirmation is pending for the account. Need to Visit manage account to fix "
     "this"},
    {321, "DOV Error : This service is not available for non type1 accounts"},
    {322, "DOV Error : Unknown error occured at DOV end"},
    {323, "DOV Error : This service is not available for type1 accounts"},
    {326, "DOV Error : Too many DOV Client Request"},
    {404, "Profile Denied"},
    {408, "Profile Signout"},
    {501, "Internal Error"},
    {502, "Runtime Error"},
    {503, "Generic Failure"},
    {504, "User Aborted"},
};

// Indexed by the connector status 0..39.
constexpr int kStatusConnectorTable[] = {
    0,   214, 214, 220, 214, 214, 214, 102, 106, 103,  // 0-9
    214, 214, 214, 214, 214, 214, 214, 214, 317, 302,  // 10-19
    303, 304, 305, 306, 307, 214, 308, 309, 311, 312,  // 20-29
    313, 314, 315, 316, 318, 319, 320, 321, 323, 322,  // 30-39
};
// The array takes its length from its entries, so one dropped or added stops the build here
// instead of shifting later statuses onto the wrong codes. Two swapped entries would still pass.
static_assert(std::size(kStatusConnectorTable) == 40);

}  // namespace

const char* RuvodiStatusCodeCategory::name() const noexcept { return "RuvodiStatusCode"; }

std::string RuvodiStatusCodeCategory::message(int value) const {
  for (const Text& t : kTexts)
    if (t.value == value) return t.text;
  return "Unhandled Error";
}

const RuvodiStatusCodeCategory& RuvodiStatusCodeCategory::Instance() {
  // std::error_category objects compare by address, so codes with equal values match only while
  // they refer to this one object. The local static is built on the first call, and the language
  // makes that safe between threads.
  static const RuvodiStatusCodeCategory category;
  return category;
}

// Argument-dependent lookup finds this when a RuvodiStatusCode is converted to std::error_code, so
// it must stay in the enum's namespace. kSuccess gives a code that tests false; kNetworkError
// gives value 102 and tests true.
std::error_code make_error_code(RuvodiStatusCode value) {
  return {static_cast<int>(value), RuvodiStatusCodeCategory::Instance()};
}

RuvodiStatusCode ConnectorStatusToRuvodiStatus(int connectorStatus) {
  // Checked before indexing, so -1 and 40 both give 214. Within range, 7 gives 102 and 18 gives
  // 317.
  if (connectorStatus < 0 || connectorStatus >= static_cast<int>(std::size(kStatusConnectorTable)))
    return kErrorFetchingAccessToken;
  return static_cast<RuvodiStatusCode>(kStatusConnectorTable[connectorStatus]);
}

}  // namespace zaruz::ruvodi
