/*
 * Maps a service kind and environment to a URL, filled from a built-in table and changed through
 * Set. Set finishes its checks before it writes, so a refused URL leaves the earlier one in force.
 * The class has no lock, so threads sharing an object must order Set and Get themselves.
 */
#include "client/identity/EndpointBaseUrls.h"

#include "client/identity/EnvironmentSelection.h"
#include "client/platform/ServiceUrl.h"

namespace zaruz::ruvodi::internal {

namespace {

struct EndpointBaseUrlsDefault {
  EndpointKind kind;
  int environment;
  const char* url;
};

// One row for each kind and environment pair. Ids 3 and 4 have no rows, so fold them with
// NormalizeEnvironment before asking, or Get returns "".
constexpr EndpointBaseUrlsDefault kEndpointDefaults[] = {
    {EndpointKind::kWorkflowService, kEnvironmentDev, "https://gux-dev.zaruz.example"},
    {EndpointKind::kWorkflowService, kEnvironmentStage, "https://gux-stage.zaruz.example"},
    {EndpointKind::kWorkflowService, kEnvironmentProd, "https://gux.zaruz.example"},
    {EndpointKind::kLogCollectionService, kEnvironmentDev, "https://obrim-dev.zaruz.example"},
    {EndpointKind::kLogCollectionService, kEnvironmentStage, "https://obrim-stage.zaruz.example"},
    {EndpointKind::kLogCollectionService, kEnvironmentProd, "https://obrim.zaruz.example"},
    {EndpointKind::kIdentityService, kEnvironmentDev, "https://dov-stage.zaruz.example"},
    {EndpointKind::kIdentityService, kEnvironmentStage, "https://dov-stage.zaruz.example"},
    {EndpointKind::kIdentityService, kEnvironmentProd, "https://dov.zaruz.example"},
    {EndpointKind::kIngest, kEnvironmentDev, "https://ingest-stage.zaruz.example/ingest"},
    {EndpointKind::kIngest, kEnvironmentStage, "https://ingest-stage.zaruz.example/ingest"},
    {EndpointKind::kIngest, kEnvironmentProd, "https://ingest.zaruz.example/ingest"},
};

}  // namespace

EndpointBaseUrls::EndpointBaseUrls() {
  for (const auto& d : kEndpointDefaults) urls_[{d.kind, d.environment}] = d.url;
}

bool EndpointBaseUrls::Set(EndpointKind kind, int environment, const std::string& url) {
  if (environment != kEnvironmentDev && environment != kEnvironmentStage && environment != kEnvironmentProd)
    return false;
  std::string value = url;
  bool complete = kind == EndpointKind::kIngest;
  if (!complete)
    while (!value.empty() && value.back() == '/') value.pop_back();
  ServiceUrlParts parts;
  // SplitServiceUrl must stay first in the condition, because it fills the parts that the later
  // terms read.
  if (!SplitServiceUrl(value, parts) || !IsSecureOrLoopbackUrl(value) || parts.hasQuery ||
      parts.hasFragment || parts.hasUserInfo)
    return false;
  // A base URL with a path such as "/api" behind its host is refused here; the ingest URL may have
  // one.
  if (!complete && parts.path != "/") return false;
  urls_[{kind, environment}] = value;
  return true;
}

// Uses find because operator[] would add an empty entry for an unknown pair and cannot be used in
// a const method.
std::string EndpointBaseUrls::Get(EndpointKind kind, int environment) const {
  auto it = urls_.find({kind, environment});
  return it == urls_.end() ? std::string() : it->second;
}

}  // namespace zaruz::ruvodi::internal
