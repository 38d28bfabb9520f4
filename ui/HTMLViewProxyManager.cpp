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

void HTMLViewProxyManager::setProxyCredentials(const std::string& user,
                                               const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex());
  State& s = state();
  s.exists = true;
  s.user = user;
  s.password = password;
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

std::string HTMLViewProxyManager::getProxyUsername() {
  std::lock_guard<std::mutex> lock(mutex());
  return state().user;
}

std::string HTMLViewProxyManager::getProxyPassword() {
  std::lock_guard<std::mutex> lock(mutex());
  return state().password;
}

HTMLViewProxyManager::Answer HTMLViewProxyManager::challengeAnswer(bool isForProxy, bool isRetry) {
  if (!isForProxy) return Answer::kDefault;
  if (isRetry) return Answer::kCancel;
  std::lock_guard<std::mutex> lock(mutex());
  return state().user.empty() ? Answer::kDefault : Answer::kUseStoredCredentials;
}

}  // namespace zzui
