#pragma once
// The maker's content service as the main screen's onboarding carousel and
// survey use it: where it is, what they send it and how its answers reach the
// page.
//
// Addresses: the base URL is a deployment setting (stage or production, see
// ContentServiceBaseUrl); the product code and every query value are
// percent-encoded, so no value can add a path segment or a query member.
//
// Page data: the service's answer is opaque; the page receives the envelope
// {"data": <answer>, "error": false}, or {"data": {}, "error": true} when
// there is no usable answer (compact JSON, keys in that order).

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/IngestWrapper.h"
#include "app/ServiceTypes.h"
#include "core/HTTPConnectorRequest.h"
#include "ui/api/ViewMediatorBase.h"
#include "zz/InstallerVersion.h"

namespace zzanalytics {

inline constexpr const char* kContentServiceApiKey = "ZqcosfpxibCzbukejaq_z7_9";
inline constexpr const char* kContentProductVersion = ZZ_INSTALLER_VERSION;
inline constexpr int kContentRequestTimeoutSeconds = 60;

// What a request of the content service is built from, read when it starts.
struct ContentServiceInputs {
  std::string baseUrl;        // scheme, host, optional port; no trailing slash
  std::string prodCode;
  std::string locale;
  std::string osVersion;      // "major.minor.patch:bitness"
  std::string platform;       // "mac" / "macarm64"
  std::string contextGuid;
  std::string authorization;  // "Bearer <token>" or ""
  bool inAppInstaller = false;
  zzapp::ProxyCredentials proxy;
};

// What the carousel and the survey talk to. Every member may be called from
// the connectors' worker threads, so each must stay valid (and safe to call
// from any thread) until the manager is destroyed.
struct ContentServiceDeps {
  std::function<ContentServiceInputs()> inputs;
  // The page's mediator; null drops the command.
  std::function<zzui::ViewMediatorBase*()> view;
  // The ingest facade; null drops the event.
  std::function<zzapp::IngestWrapper*()> ingest;
  // Milliseconds since the epoch; empty: the system clock.
  std::function<int64_t()> nowMs;
};

// The deployment's content-service base URL for the environment.
std::string ContentServiceBaseUrl(bool stage);

// "<base>/tvk/v3/users/me/surfaces/bfdi/contents/<kind>/context/<code>?locale=
// ...&productVersion=...&osVersion=...&platform=...", values encoded; "" without
// a base URL (the request is then refused).
std::string ContentFetchUrl(const ContentServiceInputs& in, const std::string& kind);
// "<base>/int/v1/users/me/surfaces/bfdi/context/<code>/answers".
std::string ContentAnswersUrl(const ContentServiceInputs& in);

// The requests: the GET of a content kind (headers x-api-key, Authorization,
// x-context-guid) and the POST of the answers (x-api-key, Authorization,
// Content-Type application/json); 60 s each.
zevozo::HTTPConnectorRequest ContentFetchRequest(const ContentServiceInputs& in,
                                                 const std::string& kind);
zevozo::HTTPConnectorRequest ContentAnswersRequest(const ContentServiceInputs& in,
                                                   const std::string& answers);

// The page envelope of an answer; *isJson tells whether the answer parsed
// (else the error envelope is returned).
std::string ContentDataEnvelope(const std::string& answer, bool* isJson = nullptr);
std::string ContentErrorEnvelope();

// Parses a JSON text strictly (nothing after the value); the reader's
// messages in *errors when it does not parse.
bool ParseContentJson(const std::string& text, Json::Value& out, std::string* errors = nullptr);
// A page message's data as an object; false for anything else.
bool ParsePageMessage(const std::string& data, Json::Value& out);
// A member as text: "" when absent or null, numbers and booleans as text.
std::string PageMessageText(const Json::Value& object, const char* key);

int64_t ContentNowMs(const ContentServiceDeps& deps);

}  // namespace zzanalytics
