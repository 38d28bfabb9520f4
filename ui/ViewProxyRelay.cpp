/*
 * Accepts loopback connections on one thread, finds out who holds the other end, and gives each
 * connection it serves a worker thread. While the kernel answers, acceptLoop calls decide itself;
 * after a refusal it queues descriptors for the checkers, which read the socket tables and then
 * call decide. mutex_ guards the workers, the queue and checking_, and logMutex_ the refusal
 * counts. stop() raises stopping_, wakes the waits and joins the accept thread before the
 * checkers, because that thread can still start them.
 */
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

constexpr auto kRefusalLineEvery = std::chrono::seconds(10);
constexpr const char* kOtherAccountsLine =
    "The views' proxy relay closed %zu connection(s) unread: a process of another account, or "
    "one already gone, held the other end";
constexpr const char* kBusyLine =
    "The views' proxy relay refused %zu connection(s): it had as many as it serves at once";
}  // namespace

ViewProxyRelay::ViewProxyRelay() : ViewProxyRelay(Limits{}) {}

ViewProxyRelay::ViewProxyRelay(const Limits& limits) : ViewProxyRelay(limits, nullptr) {}

ViewProxyRelay::ViewProxyRelay(const Limits& limits,
                               std::shared_ptr<const LoopbackPeerOwner> owners)
    : limits_(limits),
      owners_(owners ? std::move(owners) : std::make_shared<const LoopbackPeerOwner>()) {}

// A std::thread destroyed while joinable ends the process, so the threads are joined here; without
// a start, stop does nothing.
ViewProxyRelay::~ViewProxyRelay() { stop(); }

// A joinable accept thread is what counts as started. The descriptors reach the members only after
// socket, bind, listen and eventfd have succeeded, and a failure before that closes what was
// opened.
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
  // Port 0 lets the kernel choose; getsockname below writes the chosen port back into address.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      // Room in the kernel's queue for many connections waiting for a check,
      // so that a flood of another account's does not push the views' out.
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    AppLog(zevozo::kLogError, kListenerComponent, "The views' proxy relay cannot listen: %d", errno);
    ::close(fd);
    return false;
  }
  // Written by stop and only polled by the threads, never read, so one write wakes them all and
  // keeps them awake.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  wakeFd_ = wake;
  // Both flags may be left set by an earlier run; they are cleared before a thread can look at
  // them, and the kernel is asked afresh.
  stopping_.store(false);
  kernelRefused_.store(false);
  // Before the port is known to anyone: the kernel says "no such socket" to
  // every question where it has no TCP socket diagnostics, which would read
  // as every peer gone.
  if (!kernelNamesOwnConnection(address)) readTablesFromNowOn();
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
  {
    // Under the lock, so that no wait misses it.
    std::lock_guard<std::mutex> lock(mutex_);
    checkWanted_.notify_all();
    checkerFree_.notify_all();
  }
  // First of the joins: until it ends, this thread may still add to checkers_ and toCheck_. The
  // checkers leave without emptying the queue, so what remains there is closed here.
  acceptThread_.join();
  for (auto& checker : checkers_) checker.join();
  checkers_.clear();
  for (const int fd : toCheck_) ::close(fd);
  toCheck_.clear();
  checking_ = 0;
  // With the accept thread and the checkers gone, no new worker can appear. The workers poll
  // wakeFd_, so it is closed only after they are joined.
  reapFinished(true);
  noteRefusals(&otherAccounts_, 0, true, kOtherAccountsLine);
  noteRefusals(&busy_, 0, true, kBusyLine);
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

// Moves the workers out under the lock and joins them outside it: with `all`, a join may wait for
// a connection still running, and connectionCount must not wait with it.
void ViewProxyRelay::reapFinished(bool all) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->done->load()) {
        // it++ steps on before the node changes lists; afterwards the old iterator would walk
        // through `finished`.
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w.thread.join();
}

void ViewProxyRelay::noteRefusals(Refusals* refusals, size_t added, bool flush,
                                  const char* format) {
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    refusals->count += added;
    const auto now = std::chrono::steady_clock::now();
    // The first refusal is logged at once, with count 1; five more within 10 s are added up and go
    // out as one line with 5. The accept loop's calls with `added` 0 bring that line out when no
    // further refusal comes. A count of 0 writes nothing, even with `flush`.
    if (refusals->count == 0 ||
        (!flush && refusals->logged && now - refusals->lastLine < kRefusalLineEvery)) {
      return;
    }
    count = refusals->count;
    refusals->count = 0;
    refusals->logged = true;
    refusals->lastLine = now;
  }
  AppLog(zevozo::kLogWarn, kListenerComponent, format, count);
}

// Takes over `fd`: it is closed here or handed to a worker, whose connection closes it. Runs on
// the accept thread or on a checker.
void ViewProxyRelay::decide(int fd, LoopbackPeerOwner::Found found, uid_t owner) {
  if (found != LoopbackPeerOwner::Found::kOwner || owner != ::geteuid()) {
    // Unread: whatever it sent goes away with it.
    ::close(fd);
    noteRefusals(&otherAccounts_, 1, false, kOtherAccountsLine);
    return;
  }
  // Held from the count to push_back, so that two checkers cannot both take the last free slot.
  std::unique_lock<std::mutex> lock(mutex_);
  size_t open = 0;
  for (const auto& w : workers_) open += w.done->load() ? 0 : 1;
  if (open >= limits_.maxConnections) {
    // Neither the send nor the log line needs the lock; MSG_DONTWAIT keeps a slow peer from
    // holding up the checks.
    lock.unlock();
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    noteRefusals(&busy_, 1, false, kBusyLine);
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker worker;
  worker.done = done;
  worker.thread = std::thread([this, fd, done] {
    {
      // The inner scope ends the connection, and so closes its socket, before `done` frees the
      // slot.
      ViewProxyRelayConnection connection(fd, wakeFd_, stopping_, limits_);
      connection.run();
    }
    done->store(true);
  });
  workers_.push_back(std::move(worker));
}

void ViewProxyRelay::checkLoop() {
  for (;;) {
    int fd = -1;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      checkWanted_.wait(lock, [this] { return stopping_.load() || !toCheck_.empty(); });
      if (stopping_.load()) return;  // stop closes what is queued
      fd = toCheck_.front();
      toCheck_.pop_front();
    }
    uid_t owner = 0;
    // Read without the lock, so that the other checker and the accept thread can go on meanwhile.
    const LoopbackPeerOwner::Found found = owners_->readTables(fd, stopping_, &owner);
    decide(fd, found, owner);
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowered only after decide, so that checking_ covers connections being read as well as queued
    // ones.
    --checking_;
    checkerFree_.notify_one();
  }
}

namespace {

struct Socket {
  int fd;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

// What is left of `deadline` for a poll, in milliseconds.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never negative, which poll would take as a wait without end.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Runs inside start, before the accept thread exists, so nothing else takes connections from the
// listener. Every failure returns false, which makes start turn to the socket tables.
bool ViewProxyRelay::kernelNamesOwnConnection(const sockaddr_in& listening) {
  // Loopback connections complete at once; the bound is for a listen queue
  // that another account filled in the moment since listen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (client.fd < 0) return false;
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&listening), sizeof listening) != 0) {
    if (errno != EINPROGRESS) return false;
    // A non-blocking connect is over when the socket turns writable; SO_ERROR then tells whether
    // it succeeded.
    pollfd p = {client.fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&p, 1, millisecondsUntil(deadline)) != 1 ||
        ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return false;
    }
  }
  sockaddr_in own{};
  socklen_t ownSize = sizeof own;
  // The address the kernel gave the client end is how its connection is told from strays in the
  // queue below.
  if (::getsockname(client.fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0) return false;
  size_t strays = 0;
  bool named = false;
  for (;;) {
    pollfd p = {listenFd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) break;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    Socket accepted(
        ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC));
    if (accepted.fd < 0) {
      // A connection that went away before it was taken; anything else
      // (no descriptor left) would come again at once.
      if (errno == ECONNABORTED || errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (peer.sin_port != own.sin_port || peer.sin_addr.s_addr != own.sin_addr.s_addr) {
      ++strays;  // closed unread
      continue;
    }
    uid_t owner = 0;
    named = owners_->askKernel(accepted.fd, &owner) == LoopbackPeerOwner::Found::kOwner &&
            owner == ::geteuid();
    break;
  }
  if (strays > 0) noteRefusals(&otherAccounts_, strays, false, kOtherAccountsLine);
  return named;
}

// Called at most once in a run: by start, or by the accept thread while kernelRefused_ is still
// false. That is why checkers_ needs no lock.
void ViewProxyRelay::readTablesFromNowOn() {
  AppLog(zevozo::kLogWarn, kListenerComponent,
         "The kernel does not say which account holds a connection's other end: the views' "
         "proxy relay reads the socket tables instead");
  kernelRefused_.store(true);
  for (int i = 0; i < kCheckers; ++i) checkers_.emplace_back(&ViewProxyRelay::checkLoop, this);
}

void ViewProxyRelay::acceptLoop() {
  while (!stopping_.load()) {
    if (kernelRefused_.load()) {
      // Accept only what a checker can take now.
      std::unique_lock<std::mutex> lock(mutex_);
      // Bounded, so that finished workers are joined and held log lines written even while both
      // checkers stay busy. One connection queued and one being read make checking_ 2, and nothing
      // more is accepted.
      checkerFree_.wait_for(lock, std::chrono::seconds(1),
                            [this] { return stopping_.load() || checking_ < kCheckers; });
      const bool full = checking_ >= kCheckers;
      lock.unlock();
      if (full) {
        reapFinished(false);
        noteRefusals(&otherAccounts_, 0, false, kOtherAccountsLine);
        continue;
      }
    }
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A bounded wait, so that finished connections' threads are joined soon.
    const int ready = ::poll(fds, 2, 1000);
    reapFinished(false);
    noteRefusals(&otherAccounts_, 0, false, kOtherAccountsLine);
    noteRefusals(&busy_, 0, false, kBusyLine);
    if (ready < 0 && errno != EINTR) break;
    // After a wake the loop goes back to its condition, which sees stopping_.
    if (ready <= 0 || fds[1].revents != 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (!kernelRefused_.load()) {
      uid_t owner = 0;
      const LoopbackPeerOwner::Found found = owners_->askKernel(client, &owner);
      // kNotAsked means that the kernel gave no answer, not that the peer is foreign: this
      // connection is kept and becomes the first one queued for the checkers.
      if (found != LoopbackPeerOwner::Found::kNotAsked) {
        decide(client, found, owner);
        continue;
      }
      readTablesFromNowOn();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    toCheck_.push_back(client);
    // Raised together with the push; only this thread raises it, so the room found above cannot be
    // taken by another.
    ++checking_;
    checkWanted_.notify_one();
  }
}

}  // namespace zzui
