#pragma once
// What the stand-in identity service's request log says about the token
// requests it received: their grant types and their form fields.

#include <json/json.h>

#include <string>
#include <vector>

#include "client/platform/RuvodiStringUtils.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScriptedHttpServer.h"

namespace zztest {

// The form fields of every token request, oldest first.
inline std::vector<zaruz::ruvodi::internal::QueryPairs> IdentityStandInTokenForms(
    const zztestbed::ScriptedHttpServer& server) {
  std::vector<zaruz::ruvodi::internal::QueryPairs> out;
  for (const Json::Value& request : zztestbed::RequestsTo(server, zztestbed::kDovTokenPath)) {
    zaruz::ruvodi::internal::QueryPairs form;
    zaruz::ruvodi::internal::RuvodiStringUtils::ParseQueryString(zztestbed::SentBytes(request), &form);
    out.push_back(form);
  }
  return out;
}

// The grant_type of every token request, oldest first.
inline std::vector<std::string> IdentityStandInGrants(const zztestbed::ScriptedHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& form : IdentityStandInTokenForms(server)) out.push_back(form.empty() ? "" : form.front().second);
  return out;
}

// A form field of the i-th token request; "<none>" when it was not sent.
inline std::string IdentityStandInTokenField(const zztestbed::ScriptedHttpServer& server, size_t i,
                                             const std::string& name) {
  const auto forms = IdentityStandInTokenForms(server);
  if (i >= forms.size()) return "<none>";
  for (const auto& [key, value] : forms[i])
    if (key == name) return value;
  return "<none>";
}

}  // namespace zztest
