#pragma once
// HTMLViewProxyManager: the proxy credentials of the process's web views and
// the list of web views that use them. The instance exists from the first
// addWebViewReference to the removal of the last web view, which forgets the
// credentials; a later registration starts from a new instance.
//
// The credentials are given only in answer to a proxy's challenge (never as a
// header on a page's requests, which would hand them to every site the page
// reaches): challengeAnswer decides, once per challenge. They are kept in
// memory for the session only and never logged.
//
// Any thread; one mutex.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zzui {

class HTMLViewProxyManager {
 public:
  enum class Answer {
    kUseStoredCredentials,  // a proxy's first challenge, credentials stored
    kCancel,                // a proxy rejected them once: no endless retry
    kDefault,               // a server's challenge, or no credentials: the view's own handling
  };

  // Stores the credentials, creating the instance when there is none.
  static void setProxyCredentials(const std::string& user, const std::string& password);
  // Lists the web view (once), creating the instance when there is none.
  static void addWebViewReference(const void* webView);
  // Unlists it; after the last one the instance and its credentials go.
  static void removeWebViewReference(const void* webView);
  static bool hasInstance();
  static size_t webViewCount();
  // Copies; "" without an instance.
  static std::string getProxyUsername();
  static std::string getProxyPassword();

  static Answer challengeAnswer(bool isForProxy, bool isRetry);

 private:
  struct State {
    bool exists = false;
    std::string user;
    std::string password;
    std::vector<const void*> views;
  };
  static State& state();
  static std::mutex& mutex();
};

}  // namespace zzui
