#pragma once
// Device identifiers: the text by which the library names the machine (and,
// where needed, its user) to its services, composed from small decorators
// over the platform's device hashes (OSUtils). The device identifier also
// keys the protection of the stored identifier (anyone on the machine can
// derive it: it obscures, it does not guard).
//
//   DeviceIdentifierImpl           the innermost, empty text
//   DeviceIdentifierForDevice      hardware hash, joined to the inner value with "."
//   DeviceIdentifierForUser        user hash, joined with "-"
//   DeviceIdentifierForVDI         user hash, joined with "-"
//
// Statuses: 0 success, 1 failure or "not equal".

#include <functional>
#include <memory>
#include <string>

namespace zaruz::ruvodi::internal {

// Where a decorator gets its hash: 0 and the text, or a failure status.
using DeviceHashSource = std::function<int(std::string& hash)>;

class DeviceIdentifier {
 public:
  virtual ~DeviceIdentifier() = default;
  virtual int GetIdentifier(std::string& identifier) = 0;
  virtual int Compare(const std::string& identifier, bool& equal) = 0;

 protected:
  std::string identifier_;
};

class DeviceIdentifierImpl : public DeviceIdentifier {
 public:
  int GetIdentifier(std::string& identifier) override;
  // Its text is always empty: never equal, status 1.
  int Compare(const std::string& identifier, bool& equal) override;
};

class BaseDeviceIdentifierDecorator : public DeviceIdentifier {
 public:
  // Derives the hash H; when the inner identifier gives a value V, the result
  // is V, the separator and H (H alone when V is empty); kept as the text.
  int GetIdentifier(std::string& identifier) override;
  // Derives first when nothing is kept yet; then 0 and equal, or 1.
  int Compare(const std::string& identifier, bool& equal) override;

 protected:
  BaseDeviceIdentifierDecorator(std::unique_ptr<DeviceIdentifier> inner, DeviceHashSource hash,
                                const char* separator);

 private:
  std::unique_ptr<DeviceIdentifier> inner_;
  DeviceHashSource hash_;
  const char* separator_;
};

class DeviceIdentifierForDevice : public BaseDeviceIdentifierDecorator {
 public:
  // A null source: OSUtils::GetHardwareDeviceHash.
  explicit DeviceIdentifierForDevice(std::unique_ptr<DeviceIdentifier> inner,
                                     DeviceHashSource hash = nullptr);
};

class DeviceIdentifierForUser : public BaseDeviceIdentifierDecorator {
 public:
  // A null source: OSUtils::GetUserDeviceHash.
  explicit DeviceIdentifierForUser(std::unique_ptr<DeviceIdentifier> inner,
                                   DeviceHashSource hash = nullptr);
};

class DeviceIdentifierForVDI : public BaseDeviceIdentifierDecorator {
 public:
  // A null source: OSUtils::GetUserDeviceHash.
  explicit DeviceIdentifierForVDI(std::unique_ptr<DeviceIdentifier> inner,
                                  DeviceHashSource hash = nullptr);
};

// ---- The process-wide cache, by type: 0 device, 1 user, 2 VDI (others as 0).

// The cached text, or a new derivation (cached on success).
int GetDeviceIdentifier(int type, std::string& identifier);
// Derives afresh and caches: type 0 the hardware hash; type 1 the hardware
// hash, "-" and the user hash; type 2 the user hash.
int CreateDeviceIdentifier(int type, std::string& identifier);
// Empties the cache (the library reset); 0.
int ResetDeviceIdentifiers();
// For tests: the hashes the cache's derivations use (null: the platform's).
void InstallDeviceHashSources(DeviceHashSource hardware, DeviceHashSource user);

}  // namespace zaruz::ruvodi::internal
