#pragma once
// WebSSOBrowser: the external browser named by the configuration value
// "browser", used for the web sign-in. Supported (names compared lower-cased,
// exactly): chrome, firefox, safari, opera, seamonkey. A supported browser is
// installed when one of its desktop entries is found (DesktopEntries.h);
// safari has none on Linux and so is never installed here.
//
// The process-wide instance is made on first request from the configuration
// and keeps that name for the run; it is first used on the workflow thread and
// not guarded otherwise.

#include <string>
#include <vector>

namespace zzapp {

class ConfigXml;

class WebSSOBrowser {
 public:
  explicit WebSSOBrowser(const std::string& name);

  static WebSSOBrowser& getInstance(const ConfigXml& config);
  static void resetForTesting();

  const std::string& name() const { return name_; }
  // False when the browser is not supported, else its application name.
  bool getApplicationName(std::string& applicationName) const;
  // The desktop-entry ids of a supported browser (empty otherwise).
  std::vector<std::string> desktopIds() const;
  // "browser-not-supported" / "browser-not-installed" in `reason` and false,
  // or true (reason unchanged). desktopEntry (when given) receives the entry.
  bool isBrowserInstalled(std::string& reason, std::string* desktopEntry = nullptr) const;

 private:
  std::string name_;
  std::string lowerName_;
};

}  // namespace zzapp
