/*
 * Reads the URLs of the sign-in views without loading anything: each public function is a plain
 * computation on its arguments. SignInRedirectSplit cuts a URL into compared parts plus the
 * offsets of its query, and the key lookups then work on the original text through those offsets,
 * so a value comes out exactly as the URL spells it. ClassifySignInRedirect and
 * IsSignInType3Result split both the URL and the origin first and look at keys only once the two
 * origins match. MaskSignInSecrets needs no parsed URL and works on any text.
 */
#include "ui/SignInRedirect.h"

#include <glib.h>

#include <cstring>
#include <optional>

#include "core/StringUtils.h"

namespace zzui {

namespace {

struct SignInRedirectParts {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;  // raw; "/" when the URL has none
  // Where the query's text lies in the URL; npos when there is no query.
  size_t queryBegin = std::string::npos;
  size_t queryEnd = std::string::npos;
  bool hasFragment = false;
};

// Lowers ASCII letters only, whatever the process locale, so that two schemes or hosts compare
// equal regardless of case. A null part, which g_uri_split leaves for a component the URL lacks,
// becomes "".
std::string SignInRedirectLower(const char* text) {
  if (text == nullptr) return "";
  gchar* lower = g_ascii_strdown(text, -1);
  std::string out(lower);
  g_free(lower);
  return out;
}

std::optional<SignInRedirectParts> SignInRedirectSplit(const std::string& url) {
  gchar* scheme = nullptr;
  gchar* host = nullptr;
  gint port = -1;
  gchar* path = nullptr;
  gchar* query = nullptr;
  gchar* fragment = nullptr;
  // c_str() would end at an embedded NUL, so GLib would judge a shorter URL than the one the
  // offsets below are taken from; such a URL counts as unparsable. G_URI_FLAGS_ENCODED keeps
  // percent escapes in the parts, so "/type%33" does not equal "/type3".
  if (url.find('\0') != std::string::npos ||
      !g_uri_split(url.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, &port, &path, &query,
                   &fragment, nullptr)) {
    return std::nullopt;
  }
  SignInRedirectParts parts;
  parts.scheme = SignInRedirectLower(scheme);
  parts.host = SignInRedirectLower(host);
  parts.path = (path == nullptr || *path == '\0') ? "/" : path;
  parts.hasFragment = fragment != nullptr;
  if (port == -1) port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : -1;
  parts.port = port;
  if (query != nullptr) {
    // No '?' can stand before the query in a URL that split: the authority
    // and the path never hold one unescaped.
    parts.queryBegin = url.find('?') + 1;
    // The query ends before the fragment, so a "code=" that stands only after "#" is not found as
    // a query key.
    parts.queryEnd = url.find('#', parts.queryBegin);
    if (parts.queryEnd == std::string::npos) parts.queryEnd = url.size();
  }
  const bool ok = scheme != nullptr && host != nullptr && *host != '\0';
  g_free(scheme);
  g_free(host);
  g_free(path);
  g_free(query);
  g_free(fragment);
  if (!ok) return std::nullopt;
  return parts;
}

// The offset in the URL of the value of the first `key`=value pair of the
// query; npos when there is none.
size_t SignInRedirectValueAt(const std::string& url, const SignInRedirectParts& parts,
                             const std::string& key) {
  if (parts.queryBegin == std::string::npos) return std::string::npos;
  size_t begin = parts.queryBegin;
  // An empty last pair may begin exactly at queryEnd, hence "<="; the step to end + 1 then ends
  // the loop.
  while (begin <= parts.queryEnd) {
    size_t end = url.find('&', begin);
    if (end == std::string::npos || end > parts.queryEnd) end = parts.queryEnd;
    // The length test keeps the "=" inside this pair, and the whole name must match: for the key
    // "code", "xcode=1" and "code2=1" are passed over, and in "a=1&code=x" the second pair gives
    // the offset of "x".
    if (end - begin > key.size() && url.compare(begin, key.size(), key) == 0 &&
        url[begin + key.size()] == '=') {
      return begin + key.size() + 1;
    }
    begin = end + 1;
  }
  return std::string::npos;
}

bool SignInRedirectHasKey(const std::string& url, const SignInRedirectParts& parts,
                          const std::string& key) {
  return SignInRedirectValueAt(url, parts, key) != std::string::npos;
}

// The value of the pair up to the next "&" or the query's end.
std::string SignInRedirectValue(const std::string& url, const SignInRedirectParts& parts,
                                const std::string& key) {
  const size_t at = SignInRedirectValueAt(url, parts, key);
  if (at == std::string::npos) return "";
  size_t end = url.find('&', at);
  if (end == std::string::npos || end > parts.queryEnd) end = parts.queryEnd;
  return url.substr(at, end - at);
}

// A value that does not decode is dropped whole and reads like an absent one, so callers see ""
// for both.
std::string SignInRedirectDecoded(const std::string& url, const SignInRedirectParts& parts,
                                  const std::string& key) {
  std::string value = SignInRedirectValue(url, parts, key);
  return zevozo::StringUtils::urlDecode(value) ? value : "";
}

bool SignInRedirectSameOrigin(const SignInRedirectParts& url, const SignInRedirectParts& origin) {
  return url.scheme == origin.scheme && url.host == origin.host && url.port == origin.port;
}

}  // namespace

bool IsSameSignInOrigin(const std::string& url, const std::string& origin) {
  std::optional<SignInRedirectParts> u = SignInRedirectSplit(url);
  std::optional<SignInRedirectParts> o = SignInRedirectSplit(origin);
  return u && o && SignInRedirectSameOrigin(*u, *o);
}

SignInRedirect ClassifySignInRedirect(const std::string& url, const std::string& origin) {
  SignInRedirect out;
  std::optional<SignInRedirectParts> u = SignInRedirectSplit(url);
  std::optional<SignInRedirectParts> o = SignInRedirectSplit(origin);
  // Every refusal leaves the default kind, kOutside: a URL or an origin that does not parse is
  // treated like a page elsewhere.
  if (!u || !o || !SignInRedirectSameOrigin(*u, *o)) return out;

  // The fixed paths come before the keys, so "/delegation_end?code=x" is the end of a delegation
  // and its code is not taken.
  if (u->path == "/type3") {
    out.kind = SignInRedirectKind::kType3;
    out.value = SignInRedirectDecoded(url, *u, "redirect_uri");
  } else if (u->path == "/delegation_start") {
    out.kind = SignInRedirectKind::kDelegationStart;
    out.internalUrl = SignInRedirectDecoded(url, *u, "internal_url");
    out.externalUrl = SignInRedirectDecoded(url, *u, "external_url");
  } else if (u->path == "/delegation_end") {
    out.kind = SignInRedirectKind::kDelegationEnd;
    out.internalUrl = SignInRedirectDecoded(url, *u, "internal_url");
  } else if (u->path == "/delegation_error") {
    out.kind = SignInRedirectKind::kDelegationError;
  } else if (SignInRedirectHasKey(url, *u, "device_token")) {
    out.kind = SignInRedirectKind::kDeviceToken;
    out.value = SignInRedirectValue(url, *u, "device_token");
  } else if (SignInRedirectHasKey(url, *u, "code")) {
    out.kind = SignInRedirectKind::kCode;
    out.value = SignInRedirectValue(url, *u, "code");
  } else if (SignInRedirectHasKey(url, *u, "error")) {
    out.kind = SignInRedirectKind::kError;
    // Takes everything after "error=", the fragment included: "?error=denied&state=5#x" gives
    // "denied&state=5#x".
    out.value = url.substr(SignInRedirectValueAt(url, *u, "error"));
  } else if (u->path == "/favicon.ico" && u->queryBegin == std::string::npos && !u->hasFragment) {
    out.kind = SignInRedirectKind::kFavicon;
  } else {
    out.kind = SignInRedirectKind::kUnidentified;
  }
  return out;
}

// deviceToken may be null when only the answer matters. It is written only on true, so on false
// the caller's string keeps its earlier content.
bool IsSignInType3Result(const std::string& url, const std::string& origin,
                         std::string* deviceToken) {
  std::optional<SignInRedirectParts> u = SignInRedirectSplit(url);
  std::optional<SignInRedirectParts> o = SignInRedirectSplit(origin);
  if (!u || !o || !SignInRedirectSameOrigin(*u, *o)) return false;
  if (deviceToken != nullptr) *deviceToken = SignInRedirectValue(url, *u, "device_token");
  return true;
}

// Copies the text character by character and swaps a listed pair's value for "***":
// "?code=abc&x=1" becomes "?code=***&x=1". Only a whole key directly followed by "=" counts, so
// "barcode=1" stays as it is.
std::string MaskSignInSecrets(const std::string& text) {
  static const char* const kSecretKeys[] = {"code",  "device_token", "token", "access_token",
                                            "id_token", "refresh_token"};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const bool pairStart = i == 0 || text[i - 1] == '?' || text[i - 1] == '&' || text[i - 1] == '#';
    bool masked = false;
    if (pairStart) {
      for (const char* key : kSecretKeys) {
        const size_t n = std::strlen(key);
        if (text.compare(i, n, key) == 0 && i + n < text.size() && text[i + n] == '=') {
          out.append(text, i, n + 1);
          out += "***";
          i += n + 1;
          while (i < text.size() && text[i] != '&' && text[i] != '#') ++i;
          masked = true;
          break;
        }
      }
    }
    if (!masked) out += text[i++];
  }
  return out;
}

}  // namespace zzui
