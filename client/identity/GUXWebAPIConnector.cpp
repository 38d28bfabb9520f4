/*
 * Posts a workflow request to one of four service paths and returns the answer body with a
 * connector status. The public methods hand an operation and a credential to Fetch, which chooses
 * headers, path and failure codes, sends synchronously, logs the server's request id, records an
 * ingest event for unexpected HTTP codes and maps the outcome. The credential is a token for three
 * operations and a client id for the alternate-user one. Nothing is kept between calls except the
 * base URL and the log tag.
 */
#include "client/identity/GUXWebAPIConnector.h"

#include <exception>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/LogCall.h"
#include "client/platform/StorageManager.h"

#include "client/identity/RequestHeaders.h"

namespace zaruz::ruvodi::internal {

namespace {

// What differs between operations once the request is sent: the subtype for the ingest event, and
// the status for outcomes that GUXMapResponse does not name.
struct GUXOperationFacts {
  int ingestSubtype;
  GUXConnectorStatus fallback;
};

constexpr int kGUXTimeoutSeconds = 60;

// Request status and HTTP code -> connector status (the operation's fallback
// for anything not named).
GUXConnectorStatus GUXMapResponse(const HttpRestResponseData& response, GUXConnectorStatus fallback) {
  // The HTTP code counts only when the request itself succeeded. An HTTP 500 for the ad-hoc
  // operation therefore gives ADHOC_FAILED, while a timeout gives NETWORK_ERROR whatever code the
  // record holds.
  switch (response.status) {
    case HttpRequestStatus::SUCCESS:
      if (response.httpResponseCode == 200) return GUXConnectorStatus::SUCCESS;
      if (response.httpResponseCode == 401) return GUXConnectorStatus::UNAUTHORIZED;
      if (response.httpResponseCode == 407) return GUXConnectorStatus::PROXY_AUTH_REQUIRED;
      return fallback;
    case HttpRequestStatus::UNAUTHENTICATED:
      return GUXConnectorStatus::UNAUTHORIZED;
    case HttpRequestStatus::PROXY_ERROR:
      return GUXConnectorStatus::PROXY_AUTH_REQUIRED;
    case HttpRequestStatus::INVALID_PARAMETERS:
    case HttpRequestStatus::INVALID_URL:
    case HttpRequestStatus::RESERVED_10:
    case HttpRequestStatus::RESERVED_11:
    case HttpRequestStatus::CLIENT_ERROR:
      return GUXConnectorStatus::INVALID_REQUEST;
    case HttpRequestStatus::NETWORK_ERROR:
    case HttpRequestStatus::RESERVED_4:
    case HttpRequestStatus::TIMED_OUT:
    case HttpRequestStatus::CANCELLED:
    case HttpRequestStatus::NOT_FOUND:
      return GUXConnectorStatus::NETWORK_ERROR;
    default:  // 5, and 14 or higher
      // REQUEST_NOT_BUILT, which Fetch sets when there is no request, has no case above and gets
      // the operation's own failure status.
      return fallback;
  }
}

// Appends the common headers: with "Authorization: Bearer <token>" when
// `bearer`, else the default ones for the client id.
bool GUXAddCommonHeaders(HttpFieldList& headers, bool bearer, const std::string& token,
                         const std::string& clientId) {
  // The client id is passed on in both branches; only the token depends on the flag.
  if (bearer) {
    BuildRequestHeaders(headers, token, clientId, ExtraHeaders());
  } else {
    AddDefaultHeaders(headers, clientId, "", "");
  }
  return true;
}

}  // namespace

GUXWebAPIConnector::GUXWebAPIConnector(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

GUXConnectorStatus GUXWebAPIConnector::FetchErrorNotificationWorkflow(const std::string& accessToken,
                                                                      const std::string& body,
                                                                      std::string& answer) {
  return Fetch(Operation::kErrorNotification, accessToken, body, answer);
}

GUXConnectorStatus GUXWebAPIConnector::FetchManageAccountWorkflow(const std::string& accessToken,
                                                                  const std::string& body, std::string& answer) {
  return Fetch(Operation::kManageAccount, accessToken, body, answer);
}

// Passes a client id where the other three pass a token. Fetch then uses this id for the headers
// in place of the library's configured one.
GUXConnectorStatus GUXWebAPIConnector::FetchAlternateUserWorkflow(const std::string& clientId,
                                                                  const std::string& body, std::string& answer) {
  return Fetch(Operation::kAlternateUser, clientId, body, answer);
}

GUXConnectorStatus GUXWebAPIConnector::FetchAdhocWorkflow(const std::string& userToken, const std::string& body,
                                                          std::string& answer) {
  return Fetch(Operation::kAdhoc, userToken, body, answer);
}

GUXConnectorStatus GUXWebAPIConnector::Fetch(Operation operation, const std::string& credential,
                                             const std::string& body, std::string& answer) {
  try {
    const auto config = RuvodiLibFactory::GetLibConfig();
    // Without a library configuration the client id is empty and the request is still attempted.
    const std::string libraryClientId = config ? config->GetClientId() : std::string();
    const auto endpoints = RuvodiLibFactory::MakeEndpointConfig();

    HttpFieldList headers;
    std::string path;
    GUXOperationFacts facts{};
    bool headersBuilt = false;
    switch (operation) {
      case Operation::kErrorNotification:
      case Operation::kAdhoc:
        // An empty token selects the default headers, so these two operations can be sent without
        // a bearer token.
        headersBuilt = GUXAddCommonHeaders(headers, !credential.empty(), credential, libraryClientId);
        if (operation == Operation::kAdhoc) {
          // The user token travels a second time in its own header, which is added even when the
          // token is empty.
          headers.emplace_back("x-user-token", credential);
          path = endpoints->GetAdhocWorkflowPath();
          facts = {24, GUXConnectorStatus::ADHOC_FAILED};
        } else {
          path = endpoints->GetErrorNotificationWorkflowPath();
          facts = {21, GUXConnectorStatus::ERROR_NOTIFICATION_FAILED};
        }
        break;
      case Operation::kManageAccount:
        // The bearer form is fixed here: unlike the two operations above, an empty token does not
        // switch to the default headers.
        headersBuilt = GUXAddCommonHeaders(headers, true, credential, libraryClientId);
        path = endpoints->GetManageAccountWorkflowPath();
        facts = {22, GUXConnectorStatus::MANAGE_ACCOUNT_FAILED};
        break;
      case Operation::kAlternateUser:
        // The credential is the caller's client id, so it goes in the client id position and the
        // token stays empty.
        headersBuilt = GUXAddCommonHeaders(headers, false, "", credential);
        path = endpoints->GetAlternateUserWorkflowPath();
        facts = {23, GUXConnectorStatus::ALTERNATE_USER_FAILED};
        break;
    }
    if (!headersBuilt) return GUXConnectorStatus::EXCEPTION;

    std::string nativeBody;
    RuvodiStringUtils::ConvertStringToNativeString(body, nativeBody);
    HttpRestResponseData response;
    auto request = HttpRestConnectorForPost(baseUrl_ + path, headers, QueryPairs(), nativeBody);
    if (request) {
      std::string userName;
      std::string password;
      auto storage = RuvodiLibFactory::GetInstance()->MakeStorageManager(1);
      // Proxy credentials are optional: without storage, or with a status other than 0, the
      // request goes out without them. A proxy that insists on them then shows up as
      // PROXY_AUTH_REQUIRED.
      if (storage && storage->GetProxyCredentials(userName, password) == 0) {
        request->SetProxyCredentials(userName, password, baseUrl_);
      }
      // The send's result is the request status: after the library's shutdown
      // it is CANCELLED with the response record left as it was.
      response.status = SendHttpRequestSync(*request, response, kGUXTimeoutSeconds, 0);
    } else {
      response.status = HttpRequestStatus::REQUEST_NOT_BUILT;  // no base URL: nothing to send to
    }

    std::string serverRequestId;
    for (const auto& [name, value] : response.headers) {
      // The comparison is exact, so only the lower-case spelling matches. The first match wins;
      // with none, the id stays empty and the log line is still written.
      if (name == "x-request-id") {
        serverRequestId = value;
        break;
      }
    }
    RuvodiLog(tag_.c_str(), kLogInfo, "", "X-Request-Id: %s", serverRequestId.c_str());
    // Tests the HTTP code alone, not the request status. A 401 to the ad-hoc operation records
    // subtype 24, code 401, the raw request status, the path without the base URL, and the
    // server's request id.
    if (response.httpResponseCode != 200 && response.httpResponseCode != 204) {
      AddNetworkIngestEvent(facts.ingestSubtype, kErrorFetchingWorkflow, response.httpResponseCode,
                            static_cast<int>(response.status), path, serverRequestId);
    }
    // The event above carries the raw request status, while the caller gets this mapped one.
    const GUXConnectorStatus status = GUXMapResponse(response, facts.fallback);
    // On any other status the caller's answer keeps its old content, so check the status before
    // reading it.
    if (status == GUXConnectorStatus::SUCCESS) answer = response.body;
    return status;
  } catch (const std::exception&) {
    // A std::exception from configuration, storage or sending ends here as a status, so callers
    // need no handler for those.
    return GUXConnectorStatus::EXCEPTION;
  }
}

}  // namespace zaruz::ruvodi::internal

