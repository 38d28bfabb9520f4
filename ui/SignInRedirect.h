#pragma once
// SignInRedirect: how the sign-in watcher reads a URL that a sign-in view
// loaded. The identity pages end their flows by redirecting to fixed paths
// under one origin of the installer's own (the intercept origin, the setting
// "signInInterceptOrigin"). A URL belongs to that origin only when its scheme,
// host and port equal the origin's (a look-alike host such as
// "https://origin.example.attacker.test" does not), and its keys are real
// query keys: "device_token", "code" and "error" are taken from the query's
// key=value pairs, never from anywhere in the text.
//
// Pure; no display needed.

#include <string>

namespace zzui {

enum class SignInRedirectKind {
  kOutside,          // not under the intercept origin (the identity pages themselves)
  kType3,            // "/type3?redirect_uri=...": a type-3 sign-in at that URL
  kDelegationStart,  // "/delegation_start": a social sign-in starts in the browser
  kDelegationEnd,    // "/delegation_end": the social sign-in finished
  kDelegationError,  // "/delegation_error"
  kDeviceToken,      // a "device_token" query key: sign-in done
  kCode,             // a "code" query key: an authorisation code to exchange
  kError,            // an "error" query key
  kFavicon,          // exactly "/favicon.ico": ignored
  kUnidentified,     // anything else under the origin
};

struct SignInRedirect {
  SignInRedirectKind kind = SignInRedirectKind::kOutside;
  // kDeviceToken, kCode: the raw value up to the next "&" (or "#", or the
  // end). kError: the rest of the URL after "error=" (not cut at "&").
  // kType3: the percent-decoded "redirect_uri". Empty otherwise.
  std::string value;
  // kDelegationStart, kDelegationEnd: the percent-decoded "internal_url" and
  // (start only) "external_url"; "" when absent or not decodable.
  std::string internalUrl;
  std::string externalUrl;
};

// The sign-in view's reading, in the watcher's order of precedence:
// the four fixed paths, then device_token, code, error, the icon, the rest.
SignInRedirect ClassifySignInRedirect(const std::string& url, const std::string& origin);

// The type-3 view's reading: the URL is under the origin (its flow ends at
// origin + "/?device_token=..."). deviceToken gets the "device_token" value
// ("" when absent).
bool IsSignInType3Result(const std::string& url, const std::string& origin,
                         std::string* deviceToken);

// The URL's scheme, host and port equal the origin's (scheme and host without
// regard to case; a missing port is the scheme's default). False when either
// does not parse.
bool IsSameSignInOrigin(const std::string& url, const std::string& origin);

// The text with the value of every code, device_token, token, access_token,
// id_token and refresh_token pair replaced by "***" (a pair starts the text
// or follows "?", "&" or "#"). For the analytics values, which carry whole
// URLs where the log carries none.
std::string MaskSignInSecrets(const std::string& text);

}  // namespace zzui
