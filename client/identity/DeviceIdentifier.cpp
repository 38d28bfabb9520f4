/*
 * Builds a device's identifying text as a chain of decorators, where the outer one asks its inner
 * one first and then adds its own hash. GetDeviceIdentifier answers from a process-wide cache and
 * falls back to CreateDeviceIdentifier, which builds the chain for the type, derives the text and
 * stores it. One mutex guards the cached texts and the installed hash sources. It is released
 * while hashes are derived, so two threads may derive the same type at once, and the later store
 * stays.
 */
#include "client/identity/DeviceIdentifier.h"

#include <map>
#include <mutex>

#include "client/platform/OSUtils.h"

namespace zaruz::ruvodi::internal {

namespace {

struct Cache {
  std::mutex mutex;
  std::map<int, std::string> identifiers;
  DeviceHashSource hardware;
  DeviceHashSource user;
};

Cache& cache() {
  static auto* c = new Cache();  // never freed: request threads may ask late in the exit
  return *c;
}

// Settles the source at construction, so hash_ can be called without a check; calling an empty
// std::function would throw.
DeviceHashSource orPlatform(DeviceHashSource source, int (*platform)(std::string&)) {
  return source ? std::move(source) : DeviceHashSource(platform);
}

}  // namespace

int DeviceIdentifierImpl::GetIdentifier(std::string& identifier) {
  identifier = identifier_;
  return 0;
}

int DeviceIdentifierImpl::Compare(const std::string& identifier, bool& equal) {
  equal = false;
  if (identifier_.empty()) return 1;
  equal = identifier_ == identifier;
  return equal ? 0 : 1;
}

BaseDeviceIdentifierDecorator::BaseDeviceIdentifierDecorator(std::unique_ptr<DeviceIdentifier> inner,
                                                             DeviceHashSource hash,
                                                             const char* separator)
    : inner_(std::move(inner)), hash_(std::move(hash)), separator_(separator) {}

// The hash comes first, so when it fails both the caller's text and the kept one stay as they
// were. With inner text "A", separator "." and hash "B" the result is "A.B".
int BaseDeviceIdentifierDecorator::GetIdentifier(std::string& identifier) {
  std::string hash;
  if (hash_(hash) != 0) return 1;
  std::string value;
  if (inner_ && inner_->GetIdentifier(value) == 0) {
    if (!value.empty()) value += separator_;
  } else {
    // A failing inner identifier counts as an empty one: whatever it wrote is dropped and the
    // result is the hash alone.
    value.clear();
  }
  value += hash;
  identifier_ = value;
  identifier = value;
  return 0;
}

// Only the first call derives; later ones compare with the kept text. Status 1 with equal false
// can therefore mean a different text or a hash that could not be had.
int BaseDeviceIdentifierDecorator::Compare(const std::string& identifier, bool& equal) {
  equal = false;
  if (identifier_.empty()) {
    std::string derived;
    int status = GetIdentifier(derived);
    if (status != 0) return status;
  }
  equal = identifier_ == identifier;
  return equal ? 0 : 1;
}

DeviceIdentifierForDevice::DeviceIdentifierForDevice(std::unique_ptr<DeviceIdentifier> inner,
                                                     DeviceHashSource hash)
    : BaseDeviceIdentifierDecorator(std::move(inner), orPlatform(std::move(hash), &OSUtils::GetHardwareDeviceHash),
                                    ".") {}

DeviceIdentifierForUser::DeviceIdentifierForUser(std::unique_ptr<DeviceIdentifier> inner,
                                                 DeviceHashSource hash)
    : BaseDeviceIdentifierDecorator(std::move(inner), orPlatform(std::move(hash), &OSUtils::GetUserDeviceHash),
                                    "-") {}

DeviceIdentifierForVDI::DeviceIdentifierForVDI(std::unique_ptr<DeviceIdentifier> inner,
                                               DeviceHashSource hash)
    : BaseDeviceIdentifierDecorator(std::move(inner), orPlatform(std::move(hash), &OSUtils::GetUserDeviceHash),
                                    "-") {}

int CreateDeviceIdentifier(int type, std::string& identifier) {
  DeviceHashSource hardware, user;
  {
    // The sources are copied out so that the hash functions run without the mutex, which is not
    // recursive and is taken again below to store the result.
    std::lock_guard<std::mutex> lock(cache().mutex);
    hardware = cache().hardware;
    user = cache().user;
  }
  std::unique_ptr<DeviceIdentifier> composition;
  if (type == 2) {
    composition = std::make_unique<DeviceIdentifierForVDI>(std::make_unique<DeviceIdentifierImpl>(), user);
  } else if (type == 1) {
    // With hardware hash "H" and user hash "U", the innermost gives "", the device decorator "H"
    // and the user decorator "H-U".
    composition = std::make_unique<DeviceIdentifierForUser>(
        std::make_unique<DeviceIdentifierForDevice>(std::make_unique<DeviceIdentifierImpl>(), hardware),
        user);
  } else {
    composition =
        std::make_unique<DeviceIdentifierForDevice>(std::make_unique<DeviceIdentifierImpl>(), hardware);
  }
  std::string text;
  int status = composition->GetIdentifier(text);
  if (status != 0) return status;
  // Reached only after a successful derivation, so a failure leaves both the cache and the
  // caller's text alone. An unlisted type such as 7 derives like 0 but is stored under 7.
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().identifiers[type] = text;
  identifier = text;
  return 0;
}

int GetDeviceIdentifier(int type, std::string& identifier) {
  std::string found;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().identifiers.find(type);
    if (it != cache().identifiers.end()) found = it->second;
  }
  // An empty text means not cached, so it leads to a new derivation.
  if (!found.empty()) {
    identifier = found;
    return 0;
  }
  return CreateDeviceIdentifier(type, identifier);
}

// Clears the texts but keeps the installed hash sources, which the next derivation uses again.
int ResetDeviceIdentifiers() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().identifiers.clear();
  return 0;
}

// Texts already cached stay valid after this call. New sources show only through
// CreateDeviceIdentifier, or through GetDeviceIdentifier once ResetDeviceIdentifiers has run.
void InstallDeviceHashSources(DeviceHashSource hardware, DeviceHashSource user) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().hardware = std::move(hardware);
  cache().user = std::move(user);
}

}  // namespace zaruz::ruvodi::internal
