/*
 * Decides by shape and by parameter name whether parts of a URL hold a credential, and masks such
 * path segments. urlCarriesSecret cuts the URL at the first "?" or "#", then tests user
 * information, path, query and fragment in that order, stopping at the first hit. Path and
 * parameter checks share looksLikeToken. Nothing is percent-decoded first.
 */
#include "core/UrlSecrets.h"

#include <cctype>

#include "core/StringUtils.h"

namespace zevozo {

namespace {

constexpr const char* kUrlSecretsMask = "****";

bool UrlSecretsIsUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// An id of 32 hex digits without dashes matches when it mixes letters and digits; the same id in
// dashed 36-character form is exempt.
bool UrlSecretsLooksOpaque(const std::string& text) {
  if (text.size() < kOpaqueTokenMinLength || UrlSecretsIsUuid(text)) return false;
  bool letter = false, digit = false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (isalpha(u)) {
      letter = true;
    } else if (isdigit(u)) {
      digit = true;
    } else if (c != '-' && c != '_' && c != '~' && c != '+' && c != '/' && c != '=' && c != '%') {
      return false;
    }
  }
  return letter && digit;
}

// Each "name=value" of a query or fragment text.
bool UrlSecretsParametersCarrySecret(const std::string& text) {
  size_t start = 0;
  // The equality lets an empty text or a trailing separator give one last empty pair, which
  // matches nothing; start then passes the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of("&;", start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    const size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    // A secret name needs a value to count: "token=x" is a hit, "token=" is not. A piece without
    // "=" is judged by its shape alone.
    if ((!value.empty() && isSecretParameterName(name)) || looksLikeToken(value) ||
        (equals == std::string::npos && looksLikeToken(name)))
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool looksLikeToken(const std::string& text) {
  if (text.rfind("eyJ", 0) == 0 && text.find('.') != std::string::npos) return true;
  return UrlSecretsLooksOpaque(text);
}

bool isSecretParameterName(const std::string& name) {
  const std::string lower = StringUtils::toLower(name);
  for (const char* part : {"token", "secret", "password", "passwd", "credential", "session",
                           "signature", "apikey", "api_key", "assertion", "ticket", "jwt"})
    if (lower.find(part) != std::string::npos) return true;
  // These are compared whole because they occur inside harmless words: "key" would otherwise match
  // "monkey".
  for (const char* exact : {"code", "sig", "key", "sid", "otp"})
    if (lower == exact) return true;
  return false;
}

bool urlCarriesSecret(const std::string& url) {
  const size_t cut = url.find_first_of("?#");
  const std::string base = url.substr(0, cut);
  size_t pathStart = 0;
  const size_t scheme = base.find("://");
  if (scheme != std::string::npos) {
    const size_t authority = scheme + 3;
    pathStart = base.find('/', authority);
    if (pathStart == std::string::npos) pathStart = base.size();
    const size_t at = base.rfind('@', pathStart == 0 ? 0 : pathStart - 1);
    if (at != std::string::npos && at >= authority &&
        base.find(':', authority) < at)  // user:password@
      return true;
  }
  // Masking changes the text exactly when a segment is token-shaped. Without "://" pathStart is 0
  // and the whole base is treated as path.
  if (redactTokenSegments(base.substr(pathStart)) != base.substr(pathStart)) return true;
  if (cut == std::string::npos) return false;
  // When the cut is itself the "#", hash equals cut and just the fragment is tested.
  const size_t hash = url.find('#', cut);
  if (url[cut] == '?' &&
      UrlSecretsParametersCarrySecret(url.substr(cut + 1, hash == std::string::npos
                                                              ? std::string::npos
                                                              : hash - cut - 1)))
    return true;
  return hash != std::string::npos && UrlSecretsParametersCarrySecret(url.substr(hash + 1));
}

std::string redactTokenSegments(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    out += looksLikeToken(segment) ? kUrlSecretsMask : segment;
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace zevozo
