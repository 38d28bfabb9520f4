#pragma once
// The facts about the machine that the log file target writes into its header
// block (OS version and bitness, product locale). Targets take them from a
// provider so that the system-facts layer can be plugged in once at start-up
// and tests can hand in fixed values.
//
// The built-in provider reads the machine's own facts: the version is
// GetCurrentOSVersion's (core/OSFacts.h; a part beyond 999999 shows as 0), the
// bitness GetCurrentOSBitness's (the pointer size when the machine name cannot
// be read), and the locale GetPreferredProductLocale's.

#include <string>

namespace zevozo {

class LogSystemFacts {
 public:
  virtual ~LogSystemFacts() = default;

  // The running OS version in the installer's numbering; false when unknown.
  virtual bool getOSVersion(int& major, int& minor, int& patch) const = 0;
  // 32 or 64.
  virtual int getOSBitness() const = 0;
  // The product locale, for example "en_US".
  virtual std::string getProductLocale() const = 0;

  // The provider of targets built without one of their own: the one last given
  // to setDefault, or the built-in one. setDefault(nullptr) restores the
  // built-in one. The provider is not owned and must outlive every target
  // built while it is set.
  static const LogSystemFacts& getDefault();
  static void setDefault(const LogSystemFacts* facts);

  // The built-in provider.
  static const LogSystemFacts& builtIn();
};

}  // namespace zevozo
