/*
 * Reads who signed a file and decides whether that signer is an accepted maker. A signature check
 * fills a report, whose authority names are joined into one text, signer first; the maker test
 * later cuts that text at the first separator and compares names. An empty chain stands for
 * failure, so error paths add nothing to it. The settings are process-wide, kept under one mutex
 * and handed out as copies.
 */
#include "core/CryptUtils.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/CodeSignCommand.h"

namespace zevozo {

const char* const CryptUtils::kChainSeparator = "{|}";

namespace {

const char* const kCryptUtilsComponent = "CryptUtils";

std::mutex& settingsMutex() {
  static std::mutex mu;
  return mu;
}
// Empty until setSettings stores something. Hold settingsMutex while using the returned reference.
std::optional<CryptUtilsSettings>& storedSettings() {
  static std::optional<CryptUtilsSettings> settings;
  return settings;
}

// Drops names that normalise to nothing, such as "...".
std::vector<std::string> normalizedNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string v = CryptUtils::normalizeAuthorityName(n);
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

// Appends entry to text, with the separator before it when text is not empty.
void appendEntry(std::string& text, const std::string& entry) {
  if (!text.empty()) text += CryptUtils::kChainSeparator;
  text += entry;
}

}  // namespace

CryptUtilsSettings CryptUtils::defaultSettings() {
  CryptUtilsSettings s;
  s.makerNames = zzplatform::DefaultCodeSignMakerNames();
  s.makerNames = normalizedNames(s.makerNames);
  return s;
}

void CryptUtils::setSettings(const CryptUtilsSettings& settings) {
  CryptUtilsSettings copy = settings;
  // The maker test compares against the stored names as they are, so they must be normalised
  // before being stored. Doing it on a copy keeps the lock down to the move.
  copy.makerNames = normalizedNames(copy.makerNames);
  std::lock_guard<std::mutex> lock(settingsMutex());
  storedSettings() = std::move(copy);
}

void CryptUtils::resetSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  storedSettings().reset();
}

CryptUtilsSettings CryptUtils::settings() {
  {
    std::lock_guard<std::mutex> lock(settingsMutex());
    if (storedSettings()) return *storedSettings();
  }
  // Built anew on each call and not stored, so a later setSettings or resetSettings has nothing to
  // undo.
  return defaultSettings();
}

// Makes spelling variants compare equal: "Maker, Inc." and "MAKER INC" both become "maker inc".
// Spaces stay.
std::string CryptUtils::normalizeAuthorityName(const std::string& name) {
  std::string out;
  for (char c : StringUtils::toLower(name)) {
    if (c != ',' && c != '.') out += c;
  }
  return out;
}

void CryptUtils::runCodeSign(const std::vector<std::string>& args, const std::string& prefix,
                             std::string& text) {
  const CryptUtilsSettings s = settings();
  std::vector<std::string> all;
  if (!s.anchorsFile.empty()) all.push_back("--anchors=" + s.anchorsFile);
  all.insert(all.end(), args.begin(), args.end());
  std::string out, err;
  zzplatform::RunCodeSignCommand(all, &out, &err);
  // The tool may report on either stream; both are read as one.
  const std::string output = out + err;
  // Collects the rest of each line that starts with prefix: with "A=", the lines "A=x", "B=y",
  // "A=z" add "x{|}z" to an empty text.
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t end = nl == std::string::npos ? output.size() : nl;
    // The length test keeps the match inside this line and the subtraction below from wrapping.
    if (end - pos >= prefix.size() && output.compare(pos, prefix.size(), prefix) == 0)
      appendEntry(text, output.substr(pos + prefix.size(), end - pos - prefix.size()));
    pos = end + 1;
  }
}

// Appends to caNameChain without clearing it, so the caller must pass an empty text to tell
// failure from success.
void CryptUtils::getSigningAuthorities(const std::string& path, std::string& caNameChain) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  const CryptUtilsSettings s = settings();
  const std::string anchors =
      s.anchorsFile.empty() ? zzplatform::DefaultCodeSignAnchorsFile() : s.anchorsFile;
  zzplatform::CodeSignReport report;
  if (s.checkSignature) {
    s.checkSignature(path, anchors, &report);
  } else {
    zzplatform::CheckCodeSignature(path, anchors, &report);
  }
  if (report.status == zzplatform::kCodeSignValid) {
    // A valid report without a signer name ends here unlogged, with the chain unchanged.
    if (report.authorities.empty() || report.authorities[0].empty()) return;
    // A signer name holding the separator would read as another signer.
    if (report.authorities[0].find(kChainSeparator) == std::string::npos) {
      for (const auto& name : report.authorities) appendEntry(caNameChain, name);
      return;
    }
  }
  std::string verifyText;
  for (const auto& line : zzplatform::CodeSignVerifyResults(report)) appendEntry(verifyText, line);
  ZevozoLog(kLogError, kCryptUtilsComponent,
            "Certificate validation failed. CodeSign verify output: %s",
            StringUtils::toLower(verifyText).c_str());
}

bool CryptUtils::isCodeSignVerificationFailed(const std::string& path, std::string& caNameChain) {
  // Without this, names left from an earlier file would make a failed check look like a success.
  caNameChain.clear();
  getSigningAuthorities(path, caNameChain);
  return caNameChain.empty();
}

bool CryptUtils::isZaruzSigningAuthority(const std::string& caNameChain) {
  // For "Maker, Inc.{|}Root" the separator is found at 11, leaving "Maker, Inc.", compared as
  // "maker inc". Without a separator, find returns npos and the whole text is the signer.
  const std::string signer =
      normalizeAuthorityName(caNameChain.substr(0, caNameChain.find(kChainSeparator)));
  if (signer.empty()) return false;
  for (const auto& name : settings().makerNames) {
    if (signer == name) return true;
  }
  return false;
}

// Puts the newest entry in front: code "B" with 2 added to "A:1" gives "B:2,A:1".
void AddErrorCodeToChain(const std::string& code, int value, std::string& chain) {
  std::string number;
  StringUtils::getStringFromInt(value, number);
  std::string entry = code + ":" + number;
  if (!chain.empty()) entry += "," + chain;
  chain = std::move(entry);
}

}  // namespace zevozo
