#pragma once
// CryptUtils: checks the code signature of a component (a file, or a bundle
// folder) before the installer loads or starts it, through the code-signature
// tool (platform/CodeSignCommand.h), and tells whether the signer is the maker.
// Log component "CryptUtils".
//
// Calling order for every caller: isCodeSignVerificationFailed(path, chain);
// true -> reject the component. Otherwise isZaruzSigningAuthority(chain);
// false -> reject. Only then load or start it. A component that lies where a
// non-root user can write must be checked and used as the same bytes: see
// VerifiedComponentCopy.h.
//
// Contract:
// - CANameChain: the signing authorities the tool reports, signer first,
//   joined by "{|}". Empty: no authority could be obtained.
// - runCodeSign(args, prefix, text): does nothing when the tool (the setting
//   toolPath) does not exist or is a folder. Otherwise runs it once with the
//   arguments (no shell), waits for it, and reads its standard output and
//   standard error; every line that begins with prefix gives the rest of the
//   line, appended to text with "{|}" before it when text is not empty. Lines
//   without the prefix are ignored; the exit status is not used. A tool that
//   cannot be started counts as no output.
// - getSigningAuthorities(path, chain): nothing at the path -> returns at once,
//   the tool is not run. Else runs the tool with "--verbose", "--verify",
//   "-R=anchor trusted", path (prefix: the path). No output -> returns. Output
//   that, lower-cased, contains "explicit requirement satisfied" -> runs it
//   again with "-dvv", path, appending the "Authority=" lines to chain.
//   Otherwise logs (50) "Certificate validation failed. CodeSign verify
//   output: %s" with the lower-cased output and leaves chain as it was.
//   A path beginning with "-" is passed (and matched) as "./<path>" so that
//   the tool never reads it as an option.
// - isCodeSignVerificationFailed(path, chain): clears chain, runs
//   getSigningAuthorities, returns whether chain is still empty.
// - isZaruzSigningAuthority(chain): the first entry of the chain (the signer)
//   with every byte lower-cased and every "," and "." removed must equal one of
//   the configured maker names. Issuers are not searched, and a name that only
//   contains a maker name does not match.
// - Settings are process-wide and may be changed from any thread; each call
//   works with a copy taken when it starts.

#include <string>
#include <vector>

namespace zevozo {

struct CryptUtilsSettings {
  // The code-signature tool.
  std::string toolPath;
  // Trust store handed to the tool (ZADARIZIZO_CODESIGN_ANCHORS in its
  // environment); empty: the tool's own default.
  std::string anchorsFile;
  // The maker's legal company names, compared after the normalisation above
  // (setSettings normalises them too).
  std::vector<std::string> makerNames;
};

class CryptUtils {
 public:
  static const char* const kChainSeparator;  // "{|}"

  // toolPath: ZADARIZIZO_TOOL_CODESIGN, else the build's zz-codesign.
  // anchorsFile: empty. makerNames: ZADARIZIZO_CODESIGN_MAKER_NAMES (names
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
