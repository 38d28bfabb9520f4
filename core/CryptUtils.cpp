#include "core/CryptUtils.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/ToolRunner.h"

extern char** environ;

#ifndef ZZ_CODESIGN_TOOL_DEFAULT
#define ZZ_CODESIGN_TOOL_DEFAULT "/usr/libexec/zadarizizo/zz-codesign"
#endif

namespace zevozo {

const char* const CryptUtils::kChainSeparator = "{|}";

namespace {

const char* const kComponent = "CryptUtils";
const char* const kAnchorsVariable = "ZADARIZIZO_CODESIGN_ANCHORS";

std::mutex& settingsMutex() {
  static std::mutex mu;
  return mu;
}
std::optional<CryptUtilsSettings>& storedSettings() {
  static std::optional<CryptUtilsSettings> settings;
  return settings;
}

std::vector<std::string> normalizedNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string v = CryptUtils::normalizeAuthorityName(n);
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

// The tool's environment: ours, with the trust store replaced when one is set.
std::vector<std::string> toolEnvironment(const std::string& anchorsFile) {
  std::vector<std::string> env;
  const std::string key = std::string(kAnchorsVariable) + "=";
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, key.c_str(), key.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(key + anchorsFile);
  return env;
}

}  // namespace

CryptUtilsSettings CryptUtils::defaultSettings() {
  CryptUtilsSettings s;
  s.toolPath = zzplatform::ToolPath("codesign", ZZ_CODESIGN_TOOL_DEFAULT);
  const char* names = std::getenv("ZADARIZIZO_CODESIGN_MAKER_NAMES");
  if (names && *names) {
    std::string all = names;
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t bar = all.find('|', pos);
      if (bar == std::string::npos) bar = all.size();
      s.makerNames.push_back(all.substr(pos, bar - pos));
      pos = bar + 1;
    }
  } else {
    s.makerNames = {"zaruz systems incorporated", "zaruz systems inc", "zaruz software limited"};
  }
  s.makerNames = normalizedNames(s.makerNames);
  return s;
}

void CryptUtils::setSettings(const CryptUtilsSettings& settings) {
  CryptUtilsSettings copy = settings;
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
  return defaultSettings();
}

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
  struct stat st;
  if (s.toolPath.empty() || ::stat(s.toolPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;

  std::vector<std::string> argv{s.toolPath};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  if (!s.anchorsFile.empty()) env = toolEnvironment(s.anchorsFile);

  zzplatform::ToolResult result;
  if (zzplatform::RunTool(argv, &result, -1, s.anchorsFile.empty() ? nullptr : &env) !=
      zzplatform::kToolRunOk) {
    return;
  }
  // The tool may report on either stream; both are read as one.
  const std::string output = result.output + result.errors;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t end = nl == std::string::npos ? output.size() : nl;
    if (end - pos >= prefix.size() && output.compare(pos, prefix.size(), prefix) == 0) {
      if (!text.empty()) text += kChainSeparator;
      text.append(output, pos + prefix.size(), end - pos - prefix.size());
    }
    pos = end + 1;
  }
}

void CryptUtils::getSigningAuthorities(const std::string& path, std::string& caNameChain) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  const std::string target = path[0] == '-' ? "./" + path : path;

  std::string verifyText;
  runCodeSign({"--verbose", "--verify", "-R=anchor trusted", target}, target, verifyText);
  if (verifyText.empty()) return;
  const std::string lower = StringUtils::toLower(verifyText);
  if (lower.find("explicit requirement satisfied") == std::string::npos) {
    ZevozoLog(kLogError, kComponent, "Certificate validation failed. CodeSign verify output: %s",
              lower.c_str());
    return;
  }
  runCodeSign({"-dvv", target}, "Authority=", caNameChain);
}

bool CryptUtils::isCodeSignVerificationFailed(const std::string& path, std::string& caNameChain) {
  caNameChain.clear();
  getSigningAuthorities(path, caNameChain);
  return caNameChain.empty();
}

bool CryptUtils::isZaruzSigningAuthority(const std::string& caNameChain) {
  const std::string signer =
      normalizeAuthorityName(caNameChain.substr(0, caNameChain.find(kChainSeparator)));
  if (signer.empty()) return false;
  for (const auto& name : settings().makerNames) {
    if (signer == name) return true;
  }
  return false;
}

void AddErrorCodeToChain(const std::string& code, int value, std::string& chain) {
  std::string number;
  StringUtils::getStringFromInt(value, number);
  std::string entry = code + ":" + number;
  if (!chain.empty()) entry += "," + chain;
  chain = std::move(entry);
}

}  // namespace zevozo
