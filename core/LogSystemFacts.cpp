#include "core/LogSystemFacts.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/LocaleMapping.h"

namespace zevozo {

namespace {

class KernelLogSystemFacts final : public LogSystemFacts {
 public:
  bool getOSVersion(int& major, int& minor, int& patch) const override {
    struct utsname names{};
    if (::uname(&names) != 0) return false;
    int parts[3] = {0, 0, 0};
    const char* p = names.release;
    int count = 0;
    while (count < 3 && *p >= '0' && *p <= '9') {
      char* end = nullptr;
      long value = std::strtol(p, &end, 10);
      parts[count++] = value > 0 && value < 1000000 ? static_cast<int>(value) : 0;
      p = end;
      if (*p != '.') break;
      ++p;
    }
    if (count == 0) return false;
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
  }

  int getOSBitness() const override {
    struct utsname names{};
    if (::uname(&names) != 0) return sizeof(void*) == 8 ? 64 : 32;
    return std::strstr(names.machine, "64") ? 64 : 32;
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
  static const KernelLogSystemFacts facts;
  return facts;
}

const LogSystemFacts& LogSystemFacts::getDefault() {
  const LogSystemFacts* facts = gDefault.load();
  return facts ? *facts : builtIn();
}

void LogSystemFacts::setDefault(const LogSystemFacts* facts) { gDefault.store(facts); }

}  // namespace zevozo
