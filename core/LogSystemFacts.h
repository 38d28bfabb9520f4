#pragma once
// The facts about the machine that the log file target writes into its header
// block (OS version and bitness, product locale). Targets take them from a
// provider so that the system-facts layer can be plugged in once at start-up
// and tests can hand in fixed values.
//
// The built-in provider knows only the kernel: the version is the leading
// "major.minor.patch" of uname's release (missing parts are 0), the bitness is
// 64 when uname's machine name holds "64" and 32 otherwise, and the locale is
// GetPreferredProductLocale's.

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
