/*
 * Picks the strongest authentication scheme a server offers and splits an account name into domain
 * and user. Each challenge value is cut at its unquoted commas, the first word of each piece is
 * matched to a scheme without regard to case, and the highest rank wins. No state is kept between
 * calls.
 */
#include "core/HTTPAuthChallenge.h"

#include <strings.h>

#include <cctype>

namespace zevozo {

namespace {

// Only the order matters: kNone is lowest, so an unknown scheme never replaces a known one. A
// scheme left out here would rank 0 and never be chosen.
int Rank(HTTPAuthScheme scheme) {
  switch (scheme) {
    case HTTPAuthScheme::kNTLM:
      return 3;
    case HTTPAuthScheme::kDigest:
      return 2;
    case HTTPAuthScheme::kBasic:
      return 1;
    case HTTPAuthScheme::kNone:
      break;
  }
  return 0;
}

HTTPAuthScheme SchemeFromToken(const std::string& token) {
  if (strcasecmp(token.c_str(), "NTLM") == 0) return HTTPAuthScheme::kNTLM;
  if (strcasecmp(token.c_str(), "Digest") == 0) return HTTPAuthScheme::kDigest;
  if (strcasecmp(token.c_str(), "Basic") == 0) return HTTPAuthScheme::kBasic;
  return HTTPAuthScheme::kNone;
}

// Splits a field value at the commas that stand outside quoted strings.
std::vector<std::string> SplitOutsideQuotes(const std::string& value) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Copies an escaped character together with its backslash, so that \" does not end the quoted
    // string and expose a later comma.
    if (quoted && c == '\\' && i + 1 < value.size()) {
      current += c;
      current += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      pieces.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  pieces.push_back(current);
  return pieces;
}

}  // namespace

HTTPAuthScheme HTTPAuthChallenge::strongestScheme(const std::vector<std::string>& challengeValues) {
  HTTPAuthScheme best = HTTPAuthScheme::kNone;
  for (const auto& value : challengeValues) {
    for (const auto& piece : SplitOutsideQuotes(value)) {
      size_t a = 0;
      while (a < piece.size() && std::isspace(static_cast<unsigned char>(piece[a]))) ++a;
      size_t b = a;
      while (b < piece.size() && !std::isspace(static_cast<unsigned char>(piece[b]))) ++b;
      // For Digest realm="a,b", nonce="x", NTLM the tokens are Digest, nonce="x" and NTLM; the
      // second is skipped and rank 3 beats 2.
      std::string token = piece.substr(a, b - a);
      // "realm=x" continues the previous challenge; a scheme name has no "=".
      if (token.empty() || token.find('=') != std::string::npos) continue;
      HTTPAuthScheme scheme = SchemeFromToken(token);
      if (Rank(scheme) > Rank(best)) best = scheme;
    }
  }
  return best;
}

const char* HTTPAuthChallenge::schemeName(HTTPAuthScheme scheme) {
  switch (scheme) {
    case HTTPAuthScheme::kNTLM:
      return "NTLM";
    case HTTPAuthScheme::kDigest:
      return "Digest";
    case HTTPAuthScheme::kBasic:
      return "Basic";
    case HTTPAuthScheme::kNone:
      break;
  }
  return "";
}

void HTTPAuthChallenge::splitAccount(const std::string& account, std::string* domain,
                                     std::string* user) {
  // Only the first backslash splits: A\b\c gives A and b\c. Without one the domain is empty.
  size_t slash = account.find('\\');
  std::string d = slash == std::string::npos ? "" : account.substr(0, slash);
  std::string u = slash == std::string::npos ? account : account.substr(slash + 1);
  if (domain) *domain = d;
  if (user) *user = u;
}

}  // namespace zevozo
