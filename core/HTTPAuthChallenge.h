#pragma once
// Reads the authentication challenges of a 401 or 407 answer (the values of
// its WWW-Authenticate or Proxy-Authenticate fields) and picks the scheme that
// credentials are answered with. Stateless; callable from any thread.

#include <string>
#include <vector>

namespace zevozo {

enum class HTTPAuthScheme { kNone, kBasic, kDigest, kNTLM };

// A proxy's 407s one request may meet, over all its transfers: the first,
// and one for each of the two answers with credentials. libcurl answers some
// challenges again on its own inside one transfer (a Digest proxy saying
// stale=true, as often as it says it), so each road counts them in its
// header callback and ends the transfer at this one, which is then the
// proxy's refusal of the pair.
constexpr int kMaxProxyChallengesPerRequest = 3;

class HTTPAuthChallenge {
 public:
  // The strongest scheme offered: NTLM, then Digest, then Basic. Each value may
  // hold several challenges separated by commas ("Basic realm=\"x\", NTLM");
  // parameters and tokens are skipped, scheme names compare without case.
  // kNone when nothing usable is offered.
  static HTTPAuthScheme strongestScheme(const std::vector<std::string>& challengeValues);

  // Whether the scheme carries an account domain (the "domain\user" form).
  static bool requiresAccountDomain(HTTPAuthScheme scheme) {
    return scheme == HTTPAuthScheme::kNTLM;
  }

  // "Basic", "Digest", "NTLM"; "" for kNone.
  static const char* schemeName(HTTPAuthScheme scheme);

  // Splits "domain\user" at the first backslash; without one the whole text is
  // the user and the domain is empty.
  static void splitAccount(const std::string& account, std::string* domain, std::string* user);
};

}  // namespace zevozo
