#pragma once
// The client library's status codes: a value of RuvodiStatusCode with the one
// error category "RuvodiStatusCode", so two codes compare equal exactly when
// their values are equal. Groups: 0-12 general, 101-108 network and HTTP,
// 214-255 principal, storage and web workflows, 301-326 identity-service
// answers, 404/408 local sign-out, 501-504 internal failures.

#include <string>
#include <system_error>

namespace zaruz::ruvodi {

enum RuvodiStatusCode : int {
  kSuccess = 0,
  kProfileResultPending = 1,
  kNotConfigured = 2,
  kAlreadyConfigured = 3,
  kNotImplemented = 4,
  kInvalidParam = 5,
  kInvalidRuvodiConfig = 6,
  kInvalidNotificationId = 7,
  kInvalidApplicationId = 8,
  kInvalidApplicationVersion = 9,
  kInvalidProfileStatus = 10,
  kSignInNotAvailable = 11,
  kFeatureNotAvailable = 12,
  kInvalidUrl = 101,
  kNetworkError = 102,
  kProxyAuthenticationRequired = 103,
  kUnauthorisedServerCall = 104,
  kHttpRequestCancelled = 105,
  kHttpRequestTimedOut = 106,
  kHttpFailure = 107,
  kHttpSslFailure = 108,
  kErrorFetchingAccessToken = 214,
  kPrincipalNotFound = 218,
  kPrincipalStorageFailure = 219,
  kInvalidDeviceToken = 220,
  kWorkflowRetrievalFailed = 229,
  kFailedToCreateRequestBody = 230,
  kErrorFetchingVoriroWorkflow = 231,
  kErrorFetchingWorkflow = 232,
  kErrorFetchingJumpToken = 233,
  kWorkflowJsonParsingError = 234,
  kInvalidWorkflowType = 235,
  kParsingError = 236,
  kStorageParseError = 237,
  kStorageAccessDenied = 238,
  kStorageReadError = 239,
  kStorageWriteError = 240,
  kStorageDeleteError = 241,
  kStorageDataNotFound = 242,
  kStorageInsufficientMemory = 243,
  kStorageInsufficientSize = 244,
  kStorageDataConversionFailure = 245,
  kStorageErrorDataNotFound = 246,
  kHelperNotifiedTokenUnusable = 248,
  kStorageLoadFailed = 250,
  kClockRolledBack = 251,
  kLastHeading = 255,
  kDovAccessDenied = 301,
  kDovInvalidClient = 302,
  kDovInvalidGrant = 303,
  kDovUnauthorizedClient = 304,
  kDovUnsupportedResponseType = 305,
  kDovInvalidScope = 306,
  kDovUnsupportedGrantType = 307,
  kDovBadRequest = 308,
  kDovTermsOfUseChanged = 309,
  kDovRevokeFailed = 310,
  kDovAcctTerms = 311,
  kDovAcctEvs = 312,
  kDovAcctActionRequired = 313,
  kDovAcctDisabled = 314,
  kDovSubsActionRequired = 315,
  kDovSubsNoSubscription = 316,
  kDovJumpUrlRequired = 317,
  kDovPasswordUpdate = 318,
  kDovAcctMigrate = 319,
  kDovAgeConfirmation = 320,
  kDovNotForNonType1 = 321,
  kDovUnknownError = 322,
  kDovNotForType1 = 323,
  kDovRetryAfter = 324,
  kDovTooManyRequests = 326,
  kProfileDenied = 404,
  kProfileSignout = 408,
  kInternalError = 501,
  kRuntimeError = 502,
  kGenericFailure = 503,
  kUserAborted = 504,
};

class RuvodiStatusCodeCategory : public std::error_category {
 public:
  const char* name() const noexcept override;  // "RuvodiStatusCode"
  // The value's text; "Unhandled Error" for a value without one.
  std::string message(int value) const override;
  static const RuvodiStatusCodeCategory& Instance();
};

std::error_code make_error_code(RuvodiStatusCode value);

// Identity-connector status (0..39) -> status code for the sign-in routing
// and the ingest service's own token; 214 for every other value.
RuvodiStatusCode ConnectorStatusToRuvodiStatus(int connectorStatus);

}  // namespace zaruz::ruvodi

template <>
struct std::is_error_code_enum<zaruz::ruvodi::RuvodiStatusCode> : std::true_type {};
