// The device facts, thread names and protection of stored items of OSUtils.
#include <pthread.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "client/platform/EmbeddedBrowserVersion.h"
#include "client/platform/HashUtils.h"
#include "client/platform/OSUtils.h"
#include "client/platform/TrustedFile.h"
#include "platform/AesGcm.h"
#include "platform/ConsoleUser.h"
#include "platform/PlistReader.h"
#include "platform/RootPrefix.h"
#include "platform/SystemVersion.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kThreadNamePrefix[] = "com.zaruz.ruvodi-";
constexpr char kHardwareFallbackHash[] = ZZ_CLIENT_HARDWARE_FALLBACK_HASH;
constexpr char kUserFallbackHash[] = ZZ_CLIENT_USER_FALLBACK_HASH;
// Stored as the first byte of the output and also passed to the seal call. DecryptData passes the
// stored byte to the open call, so both sides work with the same value.
constexpr unsigned char kSealVersion = 1;

// The full name a thread was given here; the kernel keeps only 15 bytes.
thread_local std::string t_threadName;
// A separate flag, because an empty name can be given too: after ApplyThreadName("") GetThreadName
// returns "" and does not ask the kernel.
thread_local bool t_threadNamed = false;

void setKernelThreadName(const std::string& name) {
  // The kernel refuses a name of more than 15 bytes outright, hence the cut. The prefix alone has
  // 17, so a name made by SetThreadName shows there as "com.zaruz.ruvod", whatever the thread.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// The machine's serial number: the first line of a machine-id file, which
// counts only when it is root's (or ours) and writable by no one else.
bool readSerialNumber(std::string& serial) {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string line;
    // An unreadable file and an empty first line are treated alike: the next path is tried.
    if (ReadFirstLineOfTrustedFile(zzplatform::UnderRoot(path), line) && !line.empty()) {
      serial = line;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string OSUtils::GetThreadName() {
  if (t_threadNamed) return t_threadName;
  char buf[64] = {0};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

std::string OSUtils::SetThreadName(const std::string& name) {
  // Must be read before ApplyThreadName overwrites it. The caller restores it with
  // ApplyThreadName, since SetThreadName would put the prefix in front again.
  std::string previous = GetThreadName();
  char handle[32];
  std::snprintf(handle, sizeof handle, "%p", reinterpret_cast<void*>(pthread_self()));
  std::string full = std::string(kThreadNamePrefix) + (name.empty() ? "" : name + "-") + handle;
  ApplyThreadName(full);
  return previous;
}

void OSUtils::ApplyThreadName(const std::string& name) {
  t_threadName = name;
  t_threadNamed = true;
  setKernelThreadName(name);
}

int OSUtils::GetHardwareDeviceHash(std::string& hash) {
  std::string serial, hex;
  // Either failure, no serial number or no digest, leads to the built-in value; the result is 0 in
  // both branches, so callers cannot tell which one they got.
  if (readSerialNumber(serial) && HashUtils::ComputeDigestHex(HashUtils::kSha256, serial, hex)) {
    hash = hex;
  } else {
    hash = kHardwareFallbackHash;
  }
  return 0;
}

int OSUtils::GetUserDeviceHash(std::string& hash) {
  zzplatform::UserInfo user;
  if (!zzplatform::GetConsoleUser(&user) || user.name.empty()) {
    hash = kUserFallbackHash;
    return 0;
  }
  std::string hardware, hex;
  GetHardwareDeviceHash(hardware);
  // The name and the hardware hash are joined without a separator. Changing the order or the joint
  // would give every user a different hash. The hardware part may itself be the fallback, in which
  // case users still differ by name.
  if (!HashUtils::ComputeDigestHex(HashUtils::kSha256, user.name + hardware, hex)) return 1;
  hash = hex;
  return 0;
}

int OSUtils::EncryptData(const std::string& plain, const std::string& keyText, std::string& cipher) {
  if (keyText.empty()) return 1;
  std::string sealed;
  if (!zzplatform::AesGcmSeal(zzplatform::Sha256Bytes(keyText), plain,
                              std::string(1, static_cast<char>(kSealVersion)), &sealed))
    return 1;
  // Assigned last, so a failed call leaves the caller's string as it was.
  cipher = std::string(1, static_cast<char>(kSealVersion)) + sealed;
  return 0;
}

int OSUtils::DecryptData(const std::string& cipher, const std::string& keyText, std::string& plain) {
  // Another version byte is refused before any key is derived or data opened.
  if (keyText.empty() || cipher.empty() || static_cast<unsigned char>(cipher[0]) != kSealVersion)
    return 1;
  std::string out;
  if (!zzplatform::AesGcmOpen(zzplatform::Sha256Bytes(keyText), cipher.substr(1),
                              cipher.substr(0, 1), &out))
    return 1;
  plain = std::move(out);
  return 0;
}

int OSUtils::GetOSName(std::string& name) {
  name = "MAC";
  return 0;
}

int OSUtils::GetOSVersion(std::string& version) {
  std::string text;
  if (zzplatform::ReadSystemVersionText(&text) != 0) return 1;
  long parts[3] = {0, 0, 0};
  size_t pos = 0;
  int count = 0;
  while (count < 3 && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    long value = 0;
    // The bound stops a part after nine significant digits, so it cannot overflow a long.
    // "1234567890.5" gives 123456789; the next character is then "0" and not ".", so parsing ends
    // with "123456789.0.0".
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && value < 100000000)
      value = value * 10 + (text[pos++] - '0');
    parts[count++] = value;
    // A dot is skipped without needing a digit after it: "10..5" reads 10, then meets the second
    // dot, ends the loop and gives "10.0.0".
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
    } else {
      break;
    }
  }
  if (count == 0) return 1;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", parts[0], parts[1], parts[2]);
  version = buf;
  return 0;
}

int OSUtils::GetEmbeddedBrowserVersion(std::string& version) {
  static std::once_flag once;
  static std::string cached;
  // Concurrent first callers wait here until the value is ready; a WebKit version that changes
  // while the process runs is not noticed.
  std::call_once(once, [] {
    cached = EmbeddedBrowserVersion::Read(
        zzplatform::UnderRoot("/System/Library/Frameworks/WebKit.framework/Resources/Info.plist"),
        ZZ_CLIENT_WEBKIT_VERSION);
  });
  version = cached;
  return 0;
}

int OSUtils::GenerateUUID(std::string& uuid) {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  // The buffer's 37th byte is the terminator, which stays out of the result.
  uuid.assign(text, 36);
  return 0;
}

int OSUtils::GetMachineName(std::string& name) {
  // Set before the lookup, so the fallback name is what the caller holds when 255 is returned.
  name = "unknown-machine";
  char host[256] = {0};
  // One byte less than the buffer is offered: a host name cut to fit may come without a
  // terminator, and the last zero byte then ends the string.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return 255;
  name = host;
  return 0;
}

int OSUtils::IsVdiModeEnabled(bool& enabled) {
  enabled = false;
  return 0;
}

int OSUtils::GetSyncAuthPreference(bool& enabled) {
  enabled = false;
  zzplatform::UserInfo self;
  if (!zzplatform::LookupUserByUid(geteuid(), &self)) return 1;
  zzplatform::PlistValue plist;
  if (!zzplatform::ReadPlistFile(self.home + "/Library/Preferences/com.zaruz.RuvodiPrefs.plist", &plist))
    return 1;
  const zzplatform::PlistValue* value = plist.find("SyncAuth");
  // The type counts, not just the text: an entry stored as the string "true" is refused.
  if (!value || value->kind != zzplatform::PlistValue::kBool) return 1;
  enabled = value->text == "true";
  return 0;
}

}  // namespace zaruz::ruvodi::internal

