/*
 * Maps the configured browser name to one row of a fixed table and answers from that row: the
 * application name, the desktop-entry ids, and whether the browser is installed. The name is
 * lower-cased once in the constructor, and each query looks it up again. getInstance keeps one
 * shared object, built from the configuration on first use.
 */
#include "app/WebSSOBrowser.h"

#include <memory>

#include "app/config/ConfigXml.h"
#include "app/DesktopEntries.h"
#include "core/StringUtils.h"

namespace zzapp {

namespace {

struct SupportedBrowser {
  const char* lowerName;
  const char* applicationName;
  const char* bundleId;
  std::vector<std::string> desktopIds;
};

const std::vector<SupportedBrowser>& supported() {
  static const std::vector<SupportedBrowser> kBrowsers = {
      {"chrome", "Google Chrome", "com.google.Chrome",
       {"google-chrome.desktop", "com.google.Chrome.desktop"}},
      {"firefox", "Firefox", "org.mozilla.firefox",
       {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop",
        "firefox_firefox.desktop"}},
      {"safari", "Safari", "com.apple.Safari", {}},
      {"opera", "Opera", "com.operasoftware.Opera", {"opera.desktop", "com.opera.Opera.desktop"}},
      {"seamonkey", "Seamonkey", "org.mozilla.SeaMonkey", {"seamonkey.desktop"}},
  };
  return kBrowsers;
}

// The whole name must match: "Chrome", lower-cased, finds its row, but "google chrome" does not.
// The pointer stays valid because the table is static and const.
const SupportedBrowser* lookup(const std::string& lowerName) {
  for (const SupportedBrowser& b : supported()) {
    if (lowerName == b.lowerName) return &b;
  }
  return nullptr;
}

std::unique_ptr<WebSSOBrowser>& instance() {
  static std::unique_ptr<WebSSOBrowser> i;
  return i;
}

}  // namespace

WebSSOBrowser::WebSSOBrowser(const std::string& name)
    : name_(name), lowerName_(zevozo::StringUtils::toLower(name)) {}

WebSSOBrowser& WebSSOBrowser::getInstance(const ConfigXml& config) {
  // The configuration is read only while no instance exists; later calls ignore their argument.
  if (!instance()) instance() = std::make_unique<WebSSOBrowser>(config.getBrowser());
  return *instance();
}

// References obtained earlier from getInstance dangle after this.
void WebSSOBrowser::resetForTesting() { instance().reset(); }

bool WebSSOBrowser::getApplicationName(std::string& applicationName) const {
  const SupportedBrowser* b = lookup(lowerName_);
  if (!b) return false;
  applicationName = b->applicationName;
  return true;
}

std::vector<std::string> WebSSOBrowser::desktopIds() const {
  const SupportedBrowser* b = lookup(lowerName_);
  return b ? b->desktopIds : std::vector<std::string>();
}

bool WebSSOBrowser::isBrowserInstalled(std::string& reason, std::string* desktopEntry) const {
  const SupportedBrowser* b = lookup(lowerName_);
  if (!b) {
    reason = "browser-not-supported";
    return false;
  }
  std::string path;
  // A row without desktop ids, such as safari, is reported as not installed without a search.
  if (b->desktopIds.empty() || !DesktopEntries::find(b->desktopIds, path) || path.empty()) {
    reason = "browser-not-installed";
    return false;
  }
  if (desktopEntry) *desktopEntry = path;
  return true;
}

}  // namespace zzapp
