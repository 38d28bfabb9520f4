#pragma once
// The installer's identity settings for one environment: its two clients
// (the installer client the library uses, the web client of the browser
// sign-in), and the identity and delegation service base URLs.
//
// Deployment settings: each base URL and the redirect URI may be set through
// the process environment (scheme, host and port; trailing "/" dropped);
// the client secrets are build settings. The built-in values are development
// defaults. Secrets are never logged.

#include <optional>
#include <string>

#include "client/identity/EndpointBaseUrls.h"

namespace zzsignin {

struct SignInEnvironment {
  bool stage = false;  // "STG", "STAGE" or "TEST"
  std::string clientId;
  std::string clientSecret;
  std::string scope;
  std::string webClientId;
  std::string webClientSecret;
  std::string webScope;
  std::string identityBaseUrl;
  std::string delegationBaseUrl;
  std::string redirectUri;
  // The library's service base URLs for its environment (2 or 5): the
  // identity base URL and any workflow, log-collection or ingest URL the
  // deployment sets.
  std::optional<zaruz::ruvodi::internal::EndpointBaseUrls> libraryEndpoints;
};

// The organisations call uses this client in every environment.
constexpr const char* kOrganizationsClientId = "ZqcosfpxibCzbukejaq_z7_9";

// By the exact environment text: "STG"/"STAGE", "TEST", else production.
SignInEnvironment SignInEnvironmentFor(const std::string& environment);

}  // namespace zzsignin
