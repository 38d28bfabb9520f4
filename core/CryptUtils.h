#pragma once
// CryptUtils: checks the code signature of a component (a file, or a bundle
// folder) before the installer loads or starts it, and tells whether the
// signer is the maker. The check is the code-signature layer's own
// (zzplatform::CheckCodeSignature, platform/CodeSignature.h) called in this
// process: no program is started, and the decision rests on the layer's
// report, never on printed text. Log component "CryptUtils".
//
// Calling order for every caller: isCodeSignVerificationFailed(path, chain);
// true -> reject the component. Otherwise isZaruzSigningAuthority(chain);
// false -> reject. Only then load or start it. A component that lies where a
// non-root user can write must be checked and used as the same bytes: see
// VerifiedComponentCopy.h.
//
// Contract:
// - CANameChain: the signing authorities of the report, signer first, up to
//   the trusted anchor, joined by "{|}". Empty: no authority could be obtained.
// - getSigningAuthorities(path, chain): nothing at the path -> returns at once,
//   nothing is checked. Else checks the component against the trust store
//   (settings). Valid and trusted, with a signer name that holds no "{|}" ->
//   appends the authorities to chain ("{|}" before them when chain is not
//   empty). Otherwise, unless the report was valid and merely named no
//   authority, logs (50) "Certificate validation failed. CodeSign verify
//   output: %s" with what the code-signature tool would print for it
//   (CodeSignVerifyResults, platform/CodeSignCommand.h) joined by "{|}" and
//   lower-cased, and leaves chain as it was.
// - runCodeSign(args, prefix, text): runs the code-signature tool's command
//   (platform/CodeSignCommand.h) in this process with the arguments, the trust
//   store of the settings given first as "--anchors=" when set; every line of
//   what it prints that begins with prefix gives the rest of the line,
//   appended to text with "{|}" before it when text is not empty. For display
//   only: no check uses it.
// - isCodeSignVerificationFailed(path, chain): clears chain, runs
//   getSigningAuthorities, returns whether chain is still empty.
// - isZaruzSigningAuthority(chain): the first entry of the chain (the signer)
//   with every byte lower-cased and every "," and "." removed must equal one of
//   the configured maker names. Issuers are not searched, and a name that only
//   contains a maker name does not match.
// - Settings are process-wide and may be changed from any thread; each call
//   works with a copy taken when it starts.

#include <functional>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"

namespace zevozo {

struct CryptUtilsSettings {
  // Checks a component against a trust store; empty: the code-signature
  // layer's zzplatform::CheckCodeSignature. Tests put a fake here.
  std::function<int(const std::string& path, const std::string& anchorsFile,
                    zzplatform::CodeSignReport* report)>
      checkSignature;
  // Trust store (PEM anchors); empty: zzplatform::DefaultCodeSignAnchorsFile().
  std::string anchorsFile;
  // The maker's legal company names, compared after the normalisation above
  // (setSettings normalises them too).
  std::vector<std::string> makerNames;
};

class CryptUtils {
 public:
  static const char* const kChainSeparator;  // "{|}"

  // checkSignature and anchorsFile: empty. makerNames: ZADARIZIZO_CODESIGN_MAKER_NAMES (names
  // separated by "|") when set and non-empty, else the maker's three names.
  static CryptUtilsSettings defaultSettings();
  static void setSettings(const CryptUtilsSettings& settings);
  // Drops what setSettings stored: the defaults apply again.
  static void resetSettings();
  static CryptUtilsSettings settings();

  // Lower case, without "," and ".": the form maker names are compared in.
  static std::string normalizeAuthorityName(const std::string& name);

  static bool isCodeSignVerificationFailed(const std::string& path, std::string& caNameChain);
  static bool isZaruzSigningAuthority(const std::string& caNameChain);
  static void getSigningAuthorities(const std::string& path, std::string& caNameChain);
  static void runCodeSign(const std::vector<std::string>& args, const std::string& prefix,
                          std::string& text);
};

// Puts code ":" value (decimal) in front of chain, followed by "," and the old
// chain when that was not empty: P,5 on "" gives "P:5"; PS,3 then gives "PS:3,P:5".
void AddErrorCodeToChain(const std::string& code, int value, std::string& chain);

}  // namespace zevozo
