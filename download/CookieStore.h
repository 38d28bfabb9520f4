#pragma once
// The engine's cookie store: cookies that servers set on download requests,
// sent back on later requests to the same server. One store serves the whole
// process (shared()); sessions may be given a private one (tests).
//
// Rules (the common subset of the cookie standard that download servers use):
// - A Set-Cookie value is "name=value" followed by attributes separated by
//   ";": Domain, Path, Expires, Max-Age and Secure are read, others ignored.
//   A value without "=" or with an empty name is ignored.
// - Without Domain the cookie goes back to exactly the host that set it. With
//   Domain (a leading "." dropped) it goes to that domain and its subdomains,
//   and is refused unless the setting host lies inside it; a single-label
//   domain other than the host itself, and any Domain on an IP-address host
//   other than that address, are refused.
// - Without a Path starting with "/", the path is the request path up to its
//   last "/" ("/" when that leaves nothing).
// - Max-Age wins over Expires; a cookie whose time has passed (or Max-Age <= 0)
//   deletes the stored one of the same name, domain and path. Without either
//   it lives as long as the process.
// - Secure cookies go only to https URLs.
// - A cookie replaces one of the same name, domain and path (keeping its place
//   in the order). The store holds at most kMaxCookies (the oldest go first);
//   names plus values longer than kMaxCookieText are refused.
//
// The header value is every matching cookie as "name=value;" with no blanks,
// longer paths first, then in the order they were first stored; "" when none.
// All members may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "download/Clock.h"

namespace zevado {

class CookieStore {
 public:
  static constexpr size_t kMaxCookies = 1000;
  static constexpr size_t kMaxCookieText = 4096;

  // Expiry is judged on the clock's wall time. The clock must outlive the store.
  explicit CookieStore(Clock& clock = Clock::system());
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // The process's store (never destroyed).
  static CookieStore& shared();

  // The Cookie header value for a request to url ("scheme://host[:port]/path").
  std::string cookieHeaderFor(const std::string& url) const;
  // Stores the Set-Cookie values of a response to url.
  void storeFromResponse(const std::string& url, const std::vector<std::string>& setCookieValues);

  size_t size() const;
  void clear();

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    int64_t expires = 0;  // wall seconds; 0 = until the process ends
    uint64_t serial = 0;  // order of first storing
  };

  void storeOne(const std::string& host, const std::string& path, const std::string& text,
                int64_t now);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  uint64_t nextSerial_ = 1;
};

}  // namespace zevado
