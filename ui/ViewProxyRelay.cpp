#include "ui/ViewProxyRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/CurlTransportPolicy.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zzui {

namespace {
constexpr const char* kListenerComponent = "ViewProxyRelay";
}

ViewProxyRelay::ViewProxyRelay() = default;

ViewProxyRelay::ViewProxyRelay(const Limits& limits) : limits_(limits) {}

ViewProxyRelay::~ViewProxyRelay() { stop(); }

bool ViewProxyRelay::start() {
  if (acceptThread_.joinable()) return true;
  if (!zevozo::CurlTransportPolicy::initialize()) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    AppLog(zevozo::kLogError, kListenerComponent, "The views' proxy relay has no socket: %d", errno);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    AppLog(zevozo::kLogError, kListenerComponent, "The views' proxy relay cannot listen: %d", errno);
    ::close(fd);
    return false;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  wakeFd_ = wake;
  stopping_.store(false);
  port_.store(ntohs(address.sin_port));
  acceptThread_ = std::thread(&ViewProxyRelay::acceptLoop, this);
  AppLog(zevozo::kLogInfo, kListenerComponent, "The views' proxy relay listens at 127.0.0.1:%d",
         port_.load());
  return true;
}

void ViewProxyRelay::stop() {
  if (!acceptThread_.joinable()) return;
  stopping_.store(true);
  const uint64_t one = 1;
  // Readable from now on for every poll of the relay's threads.
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // Every thread also looks at stopping_ at least every few hundred
    // milliseconds of its transfers; the wake only hurries them.
  }
  acceptThread_.join();
  reapFinished(true);
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  port_.store(0);
}

std::string ViewProxyRelay::url() const {
  const int p = port_.load();
  return p > 0 ? "http://127.0.0.1:" + std::to_string(p) : "";
}

size_t ViewProxyRelay::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t open = 0;
  for (const auto& w : workers_) open += w.done->load() ? 0 : 1;
  return open;
}

void ViewProxyRelay::reapFinished(bool all) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->done->load()) {
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w.thread.join();
}

void ViewProxyRelay::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A bounded wait, so that finished connections' threads are joined soon.
    const int ready = ::poll(fds, 2, 1000);
    reapFinished(false);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 || fds[1].revents != 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (connectionCount() >= limits_.maxConnections) {
      static const char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(client, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(client);
      AppLog(zevozo::kLogWarn, kListenerComponent,
             "The views' proxy relay has as many connections as it serves at once: one refused");
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker worker;
    worker.done = done;
    worker.thread = std::thread([this, client, done] {
      {
        ViewProxyRelayConnection connection(client, wakeFd_, stopping_, limits_);
        connection.run();
      }
      done->store(true);
    });
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.push_back(std::move(worker));
  }
}

}  // namespace zzui
