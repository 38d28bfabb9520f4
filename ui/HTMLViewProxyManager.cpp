/*
 * Keeps one process-wide list of view pointers, compared by address and never dereferenced, with a
 * flag that is set while views are listed. Both live in a function-local static, and each public
 * method takes the mutex before touching it.
 */
#include "ui/HTMLViewProxyManager.h"

#include <algorithm>

namespace zzui {

HTMLViewProxyManager::State& HTMLViewProxyManager::state() {
  static State s;
  return s;
}

std::mutex& HTMLViewProxyManager::mutex() {
  static std::mutex m;
  return m;
}

void HTMLViewProxyManager::addWebViewReference(const void* webView) {
  std::lock_guard<std::mutex> lock(mutex());
  State& s = state();
  s.exists = true;
  if (std::find(s.views.begin(), s.views.end(), webView) == s.views.end()) {
    s.views.push_back(webView);
  }
}

void HTMLViewProxyManager::removeWebViewReference(const void* webView) {
  std::lock_guard<std::mutex> lock(mutex());
  State& s = state();
  if (!s.exists) return;
  s.views.erase(std::remove(s.views.begin(), s.views.end(), webView), s.views.end());
  // A fresh State clears exists along with the list, so hasInstance answers false again.
  if (s.views.empty()) s = State{};
}

bool HTMLViewProxyManager::hasInstance() {
  std::lock_guard<std::mutex> lock(mutex());
  return state().exists;
}

size_t HTMLViewProxyManager::webViewCount() {
  std::lock_guard<std::mutex> lock(mutex());
  return state().views.size();
}

}  // namespace zzui
