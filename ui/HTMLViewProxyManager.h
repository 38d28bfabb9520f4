#pragma once
// HTMLViewProxyManager: the list of the process's web views. The instance
// exists from the first addWebViewReference to the removal of the last web
// view; a later registration starts from a new instance.
//
// It holds no proxy credentials: the views reach a proxy only through the
// process's relay (ViewProxyRelay), which answers each proxy's 407 with the
// pair SystemProxy holds for that proxy alone, so no pair of the views' own
// can ever reach another proxy or a host.
//
// Any thread; one mutex.

#include <cstddef>
#include <mutex>
#include <vector>

namespace zzui {

class HTMLViewProxyManager {
 public:
  // Lists the web view (once), creating the instance when there is none.
  static void addWebViewReference(const void* webView);
  // Unlists it; after the last one the instance goes.
  static void removeWebViewReference(const void* webView);
  static bool hasInstance();
  static size_t webViewCount();

 private:
  struct State {
    bool exists = false;
    std::vector<const void*> views;
  };
  static State& state();
  static std::mutex& mutex();
};

}  // namespace zzui
