/*
 * Supplies machine facts through a replaceable provider. getDefault hands out the provider last
 * stored by setDefault, or the built-in one while the stored pointer is null. The built-in one
 * holds no state, so a single object serves every caller.
 */
#include "core/LogSystemFacts.h"

#include <atomic>
#include <cstdint>

#include "core/LocaleMapping.h"
#include "core/OSFacts.h"

namespace zevozo {

namespace {

// A version part the header can print; anything absurd shows as 0, as a part
// that could not be read would.
int HeaderPart(int64_t value) { return value > 0 && value < 1000000 ? static_cast<int>(value) : 0; }

class MachineLogSystemFacts final : public LogSystemFacts {
 public:
  bool getOSVersion(int& major, int& minor, int& patch) const override {
    OSVersion version;
    // The three outputs are left as they were when the version is unknown.
    if (!GetCurrentOSVersion(version)) return false;
    major = HeaderPart(version.major);
    minor = HeaderPart(version.minor);
    patch = HeaderPart(version.patch);
    return true;
  }

  int getOSBitness() const override {
    int bitness = 0;
    if (!GetCurrentOSBitness(bitness)) return sizeof(void*) == 8 ? 64 : 32;
    return bitness;
  }

  std::string getProductLocale() const override {
    std::string locale;
    GetPreferredProductLocale(locale);
    return locale;
  }
};

std::atomic<const LogSystemFacts*> gDefault{nullptr};

}  // namespace

const LogSystemFacts& LogSystemFacts::builtIn() {
  static const MachineLogSystemFacts facts;
  return facts;
}

const LogSystemFacts& LogSystemFacts::getDefault() {
  // Loaded once, so that a setDefault(nullptr) from another thread cannot fall between the test
  // and the use.
  const LogSystemFacts* facts = gDefault.load();
  return facts ? *facts : builtIn();
}

void LogSystemFacts::setDefault(const LogSystemFacts* facts) { gDefault.store(facts); }

}  // namespace zevozo
