// What a SOCKS5 proxy is offered by a handle under the transport policy: the
// greeting's authentication methods, as a listener on the loopback records
// them from real libcurl transfers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CurlTransportPolicy.h"
#include "core/HTTPConnector.h"
#include "platform/FdGuard.h"

namespace {

using zevozo::CurlAuthTarget;
using zevozo::CurlCredentials;
using zevozo::CurlTransportPolicy;
using zevozo::CurlTransportSettings;
using zzplatform::FdGuard;

// A SOCKS5 proxy that reads each connection's greeting (version, number of
// methods, the methods), records the methods, answers "no acceptable
// methods" (0xFF) and closes. Its thread ends with the object.
class Socks5GreetingRecorder {
 public:
  Socks5GreetingRecorder() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int stop[2];
    if (listener_.get() < 0 ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stop, O_CLOEXEC) != 0) {
      return;
    }
    stopRead_.reset(stop[0]);
    stopWrite_.reset(stop[1]);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Socks5GreetingRecorder() {
    if (thread_.joinable()) {
      stopWrite_.reset();  // the thread sees the pipe's end
      thread_.join();
    }
  }
  Socks5GreetingRecorder(const Socks5GreetingRecorder&) = delete;
  Socks5GreetingRecorder& operator=(const Socks5GreetingRecorder&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& scheme, const std::string& userInfo = "") const {
    return scheme + "://" + userInfo + "127.0.0.1:" + std::to_string(port_);
  }
  // The methods of each greeting so far; a connection that sent no whole
  // greeting within a few seconds, or not version 5, counts as {-1}.
  std::vector<std::vector<int>> greetings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return greetings_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[] = {{listener_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      FdGuard connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) continue;
      std::vector<int> methods = readGreeting(connection.get());
      {
        // Recorded before the answer: the client's transfer ends with it,
        // and the test looks at the record as soon as it has ended.
        std::lock_guard<std::mutex> lock(mutex_);
        greetings_.push_back(std::move(methods));
      }
      static const unsigned char kNoAcceptableMethod[] = {0x05, 0xff};
      (void)!::send(connection.get(), kNoAcceptableMethod, sizeof(kNoAcceptableMethod),
                    MSG_NOSIGNAL);
    }
  }

  // Reads exactly `count` bytes within a few seconds.
  static bool readBytes(int fd, unsigned char* out, size_t count) {
    size_t got = 0;
    while (got < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = ::recv(fd, out + got, count - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  static std::vector<int> readGreeting(int fd) {
    unsigned char head[2];
    if (!readBytes(fd, head, 2) || head[0] != 0x05) return {-1};
    std::vector<unsigned char> methods(head[1]);
    if (!readBytes(fd, methods.data(), methods.size())) return {-1};
    return std::vector<int>(methods.begin(), methods.end());
  }

  FdGuard listener_, stopRead_, stopWrite_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::vector<int>> greetings_;
  std::thread thread_;
};

struct SocksTestEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// A SOCKS5 proxy is offered no authentication (0) and, only with proxy
// credentials, user/password (2); never GSS-API (1), which would hand a
// proxy that anyone may have named a Kerberos ticket of the user's.
TEST(CurlTransportPolicySocksTest, ASocks5ProxyIsOfferedNoneAndUserPasswordOnly) {
  Socks5GreetingRecorder proxy;
  ASSERT_GT(proxy.port(), 0);
  const struct {
    std::string proxyUrl;
    bool credentials;  // set through the policy, as a client answers a proxy
    std::vector<int> methods;
  } cases[] = {
      {proxy.url("socks5"), false, {0}},
      {proxy.url("socks5h"), false, {0}},
      {proxy.url("socks5"), true, {0, 2}},
      {proxy.url("socks5h", "alice:pw@"), false, {0, 2}},
  };
  for (const auto& c : cases) {
    CurlTransportPolicy::initialize();
    std::unique_ptr<CURL, SocksTestEasyDeleter> easy(curl_easy_init());
    ASSERT_TRUE(easy);
    CurlTransportSettings settings;
    settings.proxyUrl = c.proxyUrl;
    settings.connectTimeoutSeconds = 20;
    ASSERT_TRUE(CurlTransportPolicy::apply(easy.get(), settings));
    if (c.credentials) {
      CurlCredentials credentials;
      credentials.scheme = zevozo::HTTPAuthScheme::kBasic;
      credentials.user = "alice";
      credentials.password = "pw";
      ASSERT_TRUE(
          CurlTransportPolicy::applyCredentials(easy.get(), CurlAuthTarget::kProxy, credentials));
    }
    // The origin is never reached: the proxy accepts no method.
    ASSERT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:9/x"), CURLE_OK);
    const size_t before = proxy.greetings().size();
    EXPECT_NE(curl_easy_perform(easy.get()), CURLE_OK) << c.proxyUrl;
    const auto greetings = proxy.greetings();
    ASSERT_EQ(greetings.size(), before + 1) << c.proxyUrl;
    EXPECT_EQ(greetings.back(), c.methods) << c.proxyUrl << " credentials " << c.credentials;
  }
}

// The framework connector with a socks5 proxy from the environment goes
// through the policy like every client: its greeting offers no GSS-API.
TEST(CurlTransportPolicySocksTest, TheConnectorsSocks5GreetingOffersNoGssApi) {
  const char* const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                               "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    ::unsetenv(name);
  }
  Socks5GreetingRecorder proxy;
  ASSERT_GT(proxy.port(), 0);
  ::setenv("http_proxy", proxy.url("socks5").c_str(), 1);
  zevozo::HTTPConnector connector;
  zevozo::HTTPConnectorRequest request;
  request.baseUrl = "http://127.0.0.1:9/x";
  request.method = "GET";
  request.timeoutSeconds = 20;
  zevozo::HTTPHeaderMap headers;
  std::string body;
  EXPECT_NE(connector.SendHTTPRequest(request, &headers, &body), 0);
  for (const char* name : names) ::unsetenv(name);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  const auto greetings = proxy.greetings();
  ASSERT_FALSE(greetings.empty());
  for (const auto& methods : greetings) EXPECT_EQ(methods, std::vector<int>{0});
}

}  // namespace
