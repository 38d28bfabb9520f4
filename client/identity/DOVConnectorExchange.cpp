// The exchange every identity-service request follows: address, proxy
// credentials, synchronous send, the translation into a connector status,
// the network event and the response line.

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnector.h"
#include "client/identity/TokenRequestFailure.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "client/platform/StorageManager.h"
#include "core/JsonDocument.h"
#include "platform/CaseText.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kDOVConnectorExchangeComponent[] = "DOVConnector";
// Handed to the send of each exchange, whereas the number of retries comes from the single
// request.
constexpr int kDOVConnectorTimeoutSeconds = 60;

struct DOVConnectorErrorTextEntry {
  const char* text;
  DOVConnectorStatus status;
};

// Searched from the top by exact, case-sensitive comparison. The first two rows give the same
// status as a text that is not listed, so they record known names without changing the result.
constexpr DOVConnectorErrorTextEntry kDOVConnectorErrorTexts[] = {
    {"invalid_credentials", DOV_UNKNOWN_SERVICE_ERROR},
    {"login_deny", DOV_UNKNOWN_SERVICE_ERROR},
    {"invalid_client", DOV_INVALID_CLIENT},
    {"invalid_scope", DOV_INVALID_SCOPE},
    {"unauthorized_client", DOV_UNAUTHORIZED_CLIENT},
    {"unsupported_grant_type", DOV_UNSUPPORTED_GRANT_TYPE},
    {"invalid_grant", DOV_INVALID_GRANT},
    {"access_denied", DOV_ACCESS_DENIED},
    {"access_denied_non_t1", DOV_ACCESS_DENIED_NON_T1},
    {"access_denied_t1", DOV_ACCESS_DENIED_T1},
    {"unsupported_response_type", DOV_UNSUPPORTED_RESPONSE_TYPE},
    {"dov_acct_password_update", DOV_ACCT_PASSWORD_UPDATE},
    {"dov_acct_dob_age", DOV_ACCT_DOB_AGE},
    {"dov_subs_no_sub", DOV_SUBS_NO_SUB},
    {"dov_acct_migrate", DOV_ACCT_MIGRATE},
    {"dov_subs_actreq", DOV_SUBS_ACTREQ},
    {"dov_acct_actreq", DOV_ACCT_ACTREQ},
    {"dov_acct_disabled", DOV_ACCT_DISABLED},
    {"dov_acct_evs", DOV_ACCT_EVS},
    {"dov_acct_terms", DOV_ACCT_TERMS},
    {"bad_request", DOV_BAD_REQUEST},
    {"invalid_request", DOV_INVALID_REQUEST},
};

// The first value of a header spelt exactly so, or null.
const std::string* DOVConnectorFindHeader(const HttpFieldList& headers, const std::string& name) {
  // The pointer refers into the caller's list and is valid while that list lives unchanged. Null
  // means the header is absent, which differs from a header with an empty value.
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

std::string DOVConnectorValueOf(const HttpFieldList& headers, const std::string& name) {
  const std::string* value = DOVConnectorFindHeader(headers, name);
  return value ? *value : std::string();
}

}  // namespace

bool DOVConnector::ParseJsonObject(const std::string& text, Json::Value& root) {
  // Valid JSON of another type, such as an array or a number, is refused too, because callers go
  // on to look up members by name.
  return zevozo::ParseJsonDocument(text, root) && root.isObject();
}

std::string DOVConnector::ExtractErrorText(const std::string& body) {
  if (body.empty()) return std::string();
  // A numeric error such as 7 comes back as "7". An object or array cannot be converted to text,
  // so JsonCpp throws and the handler answers "" as if there were no error member.
  try {
    Json::Value root;
    if (!ParseJsonObject(body, root)) return std::string();
    return root.get("error", "").asString();
  } catch (const std::exception&) {
    return std::string();
  }
}

DOVConnectorStatus DOVConnector::MapDOVErrorText(const std::string& errorText) {
  for (const auto& entry : kDOVConnectorErrorTexts)
    if (errorText == entry.text) return entry.status;
  return DOV_UNKNOWN_SERVICE_ERROR;
}

bool DOVConnector::ExtractRetryAfterValueFromDovResponseHeader(const HttpFieldList& headers, std::string& text) {
  try {
    const std::string* value = DOVConnectorFindHeader(headers, "Retry-After");
    // The lower-case spelling is tried when the first is absent, not when the first has a value
    // without a number.
    if (!value) value = DOVConnectorFindHeader(headers, "retry-after");
    if (!value) return false;
    size_t i = 0;
    while (i < value->size() && std::isspace(static_cast<unsigned char>((*value)[i]))) ++i;
    const size_t digits = i;
    Json::UInt64 seconds = 0;
    bool overflow = false;
    while (i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9') {
      const Json::UInt64 digit = static_cast<Json::UInt64>((*value)[i] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With
      // 1844674407370955161 read so far, a further 5 still fits exactly, while a 6 overflows. From
      // then on the value stays at UINT64_MAX and the remaining digits are just consumed.
      if (seconds > (UINT64_MAX - digit) / 10) overflow = true;
      seconds = overflow ? UINT64_MAX : seconds * 10 + digit;
      ++i;
    }
    // No digit was read, as when the header holds a date instead of seconds. For " 120, x" the
    // space is skipped, 120 is read and the rest is ignored.
    if (i == digits) return false;
    Json::Value answer(Json::objectValue);
    answer["Retry-After"] = seconds;
    // The default settings of this writer indent the object over several lines, so the text should
    // be parsed as JSON rather than compared.
    Json::StreamWriterBuilder writer;
    text = Json::writeString(writer, answer);
    RuvodiLog(kDOVConnectorExchangeComponent, kLogError, "", "%s : Got http error 429/503 with Retry-After %s",
              "ExtractRetryAfterValueFromDovResponseHeader", text.c_str());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Tries exact spellings in turn instead of comparing without case: for "X-DEBUG-ID" these are that
// name, "x-debug-id" and the capitals again. An empty value counts as not found and lets the next
// spelling be tried.
std::string DOVConnector::GetResponseHeaderAnyCase(const HttpFieldList& headers, const std::string& name) {
  if (name.empty()) return std::string();
  std::string value = DOVConnectorValueOf(headers, name);
  if (!value.empty()) return value;
  const std::string lower = zzplatform::LowerCased(name);
  std::string upper = name;
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char may hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  value = DOVConnectorValueOf(headers, lower);
  if (!value.empty()) return value;
  return DOVConnectorValueOf(headers, upper);
}

bool DOVConnector::SendExchange(const ExchangeRequest& request, ExchangeOutcome& outcome) {
  {
    std::unique_ptr<ZaruzEndpointConfig> endpoints = RuvodiLibFactory::MakeEndpointConfig();
    // The request names its endpoint by a pointer to a getter, called here on a configuration that
    // lives just for this block. The path is stored without the host because the network event
    // reports it that way.
    outcome.path = ((*endpoints).*(request.path))();
  }
  std::unique_ptr<HttpRequest> http =
      HttpRestConnectorForPost(GetConfig().host + outcome.path, request.headers, QueryPairs(), request.body);
  if (!http) {
    RuvodiLog(kDOVConnectorExchangeComponent, kLogFatal, "", "HttpRequest instance not found in %s",
              request.operation);
    // At this point the outcome holds its path alone; the request status is still NOT_RUN and the
    // code 65535, so callers must not translate it.
    return false;
  }
  {
    // Without storage or stored credentials the request is still sent, just without a proxy login.
    std::unique_ptr<StorageManager> storage = RuvodiLibFactory::GetInstance()->MakeStorageManager(1);
    std::string userName, password;
    // The stored pair was given for the workflow service's proxy, whose 407
    // the start-up met.
    if (storage && storage->GetProxyCredentials(userName, password) == 0)
      http->SetProxyCredentials(userName, password,
                                RuvodiLibFactory::MakeEndpointConfig()->GetWorkflowServiceBaseUrl());
  }
  HttpRestResponseData response;
  outcome.requestStatus = SendHttpRequestSync(*http, response, kDOVConnectorTimeoutSeconds, request.retries);
  outcome.httpCode = static_cast<uint16_t>(response.httpResponseCode);
  outcome.body = response.body;
  outcome.headers = response.headers;
  // True says that the send was carried out, not that it succeeded; a timeout or a refused
  // connection also ends here, told apart by the request status.
  return true;
}

DOVConnectorStatus DOVConnector::TransportStatus(HttpRequestStatus status) {
  switch (status) {
    case HttpRequestStatus::INVALID_PARAMETERS:
      return DOV_INVALID_ARGUMENTS;
    case HttpRequestStatus::INVALID_URL:
      return DOV_INVALID_URL;
    case HttpRequestStatus::NETWORK_ERROR:
    case HttpRequestStatus::RESERVED_4:
      return DOV_NETWORK_ERROR;
    case HttpRequestStatus::REQUEST_NOT_BUILT:
      return DOV_REQUEST_NOT_CREATED;
    case HttpRequestStatus::TIMED_OUT:
      return DOV_TIMED_OUT;
    case HttpRequestStatus::CANCELLED:
      return DOV_CANCELLED;
    case HttpRequestStatus::PROXY_ERROR:
      return DOV_PROXY_ERROR;
    case HttpRequestStatus::UNAUTHENTICATED:
      return DOV_UNAUTHORIZED;
    case HttpRequestStatus::TOO_MANY_REQUESTS:
      return DOV_RETRY_AFTER;
    // SUCCESS, CLIENT_ERROR and SERVER_ERROR would also land here. MapRequestStatus handles those
    // three itself before it turns to this method, and another caller has to do the same.
    default:
      return DOV_FAILURE;
  }
}

DOVConnectorStatus DOVConnector::MapRequestStatus(const char* operation, BadRequestRule rule,
                                                  const ExchangeOutcome& outcome, std::string& out) {
  // This stays the result for client errors other than 400 and server errors other than 503, which
  // leave the switch without setting a status.
  DOVConnectorStatus status = DOV_FAILURE;
  bool retryAfter = false;
  switch (outcome.requestStatus) {
    case HttpRequestStatus::SUCCESS:
      // Success with another code, such as 204, leaves the out text untouched. Whether that is
      // acceptable is up to the operation; RunTokenExchange turns it into a failure.
      if (outcome.httpCode == 200) out = outcome.body;
      return DOV_SUCCESS;
    case HttpRequestStatus::CLIENT_ERROR:
      if (outcome.httpCode == 400) {
        // The raw body is handed out although the call fails, so the caller can still read what
        // the service answered.
        out = outcome.body;
        // Under this rule every 400 means that the refresh token was denied, whatever the error
        // text says, so the text is neither parsed nor logged here.
        if (rule == BadRequestRule::kRefreshDenied) return DOV_ACCESS_DENIED;
        const std::string errorText = ExtractErrorText(outcome.body);
        RuvodiLog(kDOVConnectorExchangeComponent, kLogError, "", "%s : Got http error 400 with Error response %s",
                  operation, errorText.c_str());
        return MapDOVErrorText(errorText);
      }
      break;
    case HttpRequestStatus::TOO_MANY_REQUESTS:
      status = DOV_RETRY_AFTER;
      // If the status came with a code other than 429, the result is still DOV_RETRY_AFTER, but
      // the headers are not read and the out text is left as it was.
      retryAfter = outcome.httpCode == 429;
      break;
    case HttpRequestStatus::SERVER_ERROR:
      if (outcome.httpCode == 503) {
        status = DOV_RETRY_AFTER;
        retryAfter = true;
      }
      break;
    default:
      status = TransportStatus(outcome.requestStatus);
      break;
  }
  if (retryAfter) {
    // Clearing keeps an older text from being taken for a delay: a 503 without a usable header
    // gives DOV_RETRY_AFTER and "".
    if (!ExtractRetryAfterValueFromDovResponseHeader(outcome.headers, out)) out.clear();
    return DOV_RETRY_AFTER;
  }
  if (rule != BadRequestRule::kRefreshDenied) {
    RuvodiLog(kDOVConnectorExchangeComponent, kLogError, "", "%s : Http error %d occurred with Error response %s",
              operation, static_cast<int>(outcome.httpCode), ExtractErrorText(outcome.body).c_str());
  }
  return status;
}

void DOVConnector::FinishExchange(const char* operation, int eventSubtype, DOVConnectorStatus status,
                                  const ExchangeOutcome& outcome) {
  // Looked up once so that the network event and the response line carry the same id and can be
  // matched with each other.
  const std::string debugId = GetResponseHeaderAnyCase(outcome.headers, "X-DEBUG-ID");
  ReportNetworkEvent(eventSubtype, status, outcome.httpCode, outcome.requestStatus, outcome.path, debugId);
  LogHttpResponse(operation, outcome.requestStatus, outcome.httpCode, ExtractErrorText(outcome.body), debugId);
}

void DOVConnector::ReportNetworkEvent(int subtype, DOVConnectorStatus status, uint16_t httpCode,
                                      HttpRequestStatus requestStatus, const std::string& path,
                                      const std::string& debugId) {
  // The test looks at the HTTP code and not at the status, so an exchange that ended without an
  // answer is reported as well.
  if (httpCode == 200 || httpCode == 204) return;
  const RuvodiStatusCode code = RuvodiCommonLib::GetInstance().MapDOVConnectorStatus(status);
  AddNetworkIngestEventForClient(subtype, GetConfig().client_id, GetConfig().scope, code, httpCode,
                                 static_cast<int>(requestStatus), path, debugId);
}

void DOVConnector::LogHttpResponse(const char* operation, HttpRequestStatus requestStatus, uint16_t httpCode,
                                   const std::string& errorText, const std::string& debugId) {
  const std::string userAgent = LibraryUserAgent();
  const DOVConnectorConfig& settings = GetConfig();
  // The level follows the request status, not the connector status. A token request answered with
  // 204 thus gets an INFO line here, after the ERROR line written by RunTokenExchange.
  if (requestStatus == HttpRequestStatus::SUCCESS) {
    RuvodiLog(kDOVConnectorExchangeComponent, kLogInfo, "",
              "%s -> %s : clientId: %s | ScopeId: %s | UserAgent: %s | HttpRequestStatus: %d | HttpResponseCode: "
              "%d | X-Debug-Id: %s",
              operation, "LogHttpResponse", settings.client_id.c_str(), settings.scope.c_str(), userAgent.c_str(),
              static_cast<int>(requestStatus), static_cast<int>(httpCode), debugId.c_str());
  } else {
    RuvodiLog(kDOVConnectorExchangeComponent, kLogError, "",
              "%s -> %s : ERROR - clientId: %s | Scope: %s | UserAgent: %s | HttpRequestStatus: %d | "
              "HttpResponseCode: %d | X-Debug-Id: %s | HttpResponseError: %s",
              operation, "LogHttpResponse", settings.client_id.c_str(), settings.scope.c_str(), userAgent.c_str(),
              static_cast<int>(requestStatus), static_cast<int>(httpCode), debugId.c_str(), errorText.c_str());
  }
}

DOVConnectorStatus DOVConnector::RunTokenExchange(const ExchangeRequest& request, BadRequestRule rule,
                                                  std::string& out) {
  ExchangeOutcome outcome;
  if (!SendExchange(request, outcome)) {
    // Code 0 with an empty text stands for a request that was never sent. FinishExchange is
    // skipped on this path, so there is neither a network event nor a response line.
    TokenRequestFailure::Record(0, std::string());
    return DOV_REQUEST_NOT_CREATED;
  }
  DOVConnectorStatus status = MapRequestStatus(request.operation, rule, outcome, out);
  // A token answer other than 200 carries no token: reporting success with
  // nothing in hand would sign the user in with an empty answer.
  if (status == DOV_SUCCESS && outcome.httpCode != 200) {
    RuvodiLog(kDOVConnectorExchangeComponent, kLogError, "", "%s : Http error %d occurred with Error response %s",
              request.operation, static_cast<int>(outcome.httpCode), ExtractErrorText(outcome.body).c_str());
    status = DOV_FAILURE;
  }
  // The application only sees the library status this maps to; what the
  // service said stays at hand for its log.
  if (status == DOV_SUCCESS) {
    TokenRequestFailure::Clear();
  } else {
    // The service's own text is kept even where the status is coarser: a 400 with "invalid_grant"
    // records 400 and that text, while the refresh rule returns DOV_ACCESS_DENIED.
    TokenRequestFailure::Record(static_cast<int>(outcome.httpCode), ExtractErrorText(outcome.body));
  }
  // Comes after the correction above, so that an answer without a token is reported with
  // DOV_FAILURE and not as a success.
  FinishExchange(request.operation, request.eventSubtype, status, outcome);
  return status;
}

std::string DOVConnector::FormBody(const QueryPairs& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs) {
    // Each pair adds at least its "=", so the body is empty before the first pair alone and no "&"
    // leads or trails. Names are appended as they stand; just the values are encoded.
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    FormUrlEncode(value.c_str(), body);
  }
  return body;
}

std::string DOVConnector::LibraryUserAgent() {
  // Holding the shared pointer keeps this configuration alive while it is read, even if the
  // library's one is replaced meanwhile.
  std::shared_ptr<const RuvodiLibConfig> libConfig = RuvodiLibFactory::GetLibConfig();
  return libConfig ? libConfig->GetUserAgent() : std::string();
}

std::string DOVConnector::LibraryLocale() {
  const std::string locale = RuvodiLibFactory::GetAppLocale();
  return locale.empty() ? std::string("en_US") : locale;
}

}  // namespace zaruz::ruvodi::internal
