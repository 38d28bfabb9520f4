/*
 * Turns an environment name into the complete set of sign-in settings. The name first picks a
 * tier, and the tier then selects the client ids, secrets, variable suffix and library environment
 * number. Base URLs come from the process environment when set there, otherwise from defaults. The
 * resolved identity address is written back into the library's endpoint table, so both sides talk
 * to the same service.
 */
#include "signin/SignInEnvironment.h"

#include <cstdlib>

#include "app/config/ConfigXml.h"

namespace zzsignin {

namespace {

constexpr const char* kSignInScope =
    "openid,ZaruzID,zadarizizo,rizavi_sdk,read_organizations,sao.bfx_private,additional_info.account_type";

// A variable that exists but is empty counts as unset.
bool SignInEnvironmentIsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

SignInEnvironment SignInEnvironmentFor(const std::string& environment) {
  using zzapp::ConfigXml;
  using zaruz::ruvodi::internal::EndpointKind;
  SignInEnvironment out;
  // TEST is a kind of stage: it has its own clients and secrets but shares the stage suffix, URLs
  // and library number 2.
  bool test = environment == "TEST";
  out.stage = test || environment == "STG" || environment == "STAGE";
  out.clientId = test ? "GyultmhcmbGmmkeuzrf_ojwn" : "ZqcosfpxibCzbukejaq_z7_9";
  out.webClientId = test ? "ApjqdygchaQbmvgcxnkZkd_wdhc" : "HzvcjlbaieMpwpzjaibXtc_l7_5";
  out.scope = kSignInScope;
  out.webScope = std::string("allow_ac_dt_exchange,") + kSignInScope;
  if (test) {
    out.clientSecret = ZZ_SIGNIN_CLIENT_SECRET_TEST;
    out.webClientSecret = ZZ_SIGNIN_WEB_CLIENT_SECRET_TEST;
  } else if (out.stage) {
    out.clientSecret = ZZ_SIGNIN_CLIENT_SECRET_STAGE;
    out.webClientSecret = ZZ_SIGNIN_WEB_CLIENT_SECRET_STAGE;
  } else {
    out.clientSecret = ZZ_SIGNIN_CLIENT_SECRET_PROD;
    out.webClientSecret = ZZ_SIGNIN_WEB_CLIENT_SECRET_PROD;
  }
  const char* suffix = out.stage ? "_STAGE" : "_PROD";
  auto setting = [&](const std::string& name, const std::string& builtIn) {
    // The suffix completes the variable name: "ZADARIZIZO_IDENTITY_URL" is looked up as
    // "ZADARIZIZO_IDENTITY_URL_STAGE" for "STG".
    return ConfigXml::BaseUrlSetting((name + suffix).c_str(), builtIn);
  };
  int libraryEnvironment = out.stage ? 2 : 5;
  // One identity service for the front end and the library: the library's
  // own address is the default.
  zaruz::ruvodi::internal::EndpointBaseUrls endpoints;
  out.identityBaseUrl =
      setting("ZADARIZIZO_IDENTITY_URL", endpoints.Get(EndpointKind::kIdentityService, libraryEnvironment));
  out.delegationBaseUrl = setting("ZADARIZIZO_DELEGATION_URL", out.stage ? "https://kelv-stage.zaruz.example"
                                                                           : "https://kelv.zaruz.example");
  // The web client's landing page: a root URL, so its "/" stays.
  const char* redirect = std::getenv("ZADARIZIZO_SIGNIN_REDIRECT_URI");
  out.redirectUri = redirect && *redirect ? redirect : "https://installer.zaruz.example/";

  // This has to follow the look-up above, which reads the library's own address as its default.
  endpoints.Set(EndpointKind::kIdentityService, libraryEnvironment, out.identityBaseUrl);
  const struct {
    const char* name;
    EndpointKind kind;
  } kLibraryServices[] = {{"ZADARIZIZO_RUVODI_WORKFLOW_URL", EndpointKind::kWorkflowService},
                          {"ZADARIZIZO_RUVODI_LOG_COLLECTION_URL", EndpointKind::kLogCollectionService},
                          {"ZADARIZIZO_RUVODI_INGEST_URL", EndpointKind::kIngest}};
  for (const auto& service : kLibraryServices) {
    std::string name = std::string(service.name) + suffix;
    // Services without a variable keep the library's built-in address, because Set is skipped for
    // them.
    if (SignInEnvironmentIsSet(name.c_str())) {
      endpoints.Set(service.kind, libraryEnvironment, ConfigXml::BaseUrlSetting(name.c_str(), ""));
    }
  }
  out.libraryEndpoints = endpoints;
  return out;
}

}  // namespace zzsignin
