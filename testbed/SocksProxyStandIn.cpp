/*
 * Plays a SOCKS proxy for tests with one accept thread and one worker thread per client. A worker
 * reads the version byte, runs the SOCKS4 or SOCKS5 handshake, records what it saw and, if the
 * connection was granted, pumps bytes between client and destination. The threads share a stop
 * pipe: stop() writes one byte that nobody reads, so the pipe stays readable and wakes each poll
 * on it. workersMutex_ guards the list of threads and mutex_ the record of connections.
 */
#include "testbed/SocksProxyStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zztestbed {

namespace {

// How long one step of a handshake may wait for the client or destination.
constexpr int kStepMillis = 10000;

// A send may take only part of the data, so it loops until nothing is left. MSG_NOSIGNAL turns a
// peer that has closed into a false return; otherwise SIGPIPE could end the whole test process.
bool sendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A loopback destination only: 127.0.0.0/8 or ::1.
int connectLoopback(int family, const void* address, int port) {
  // `address` is in network byte order, 4 or 16 bytes by family. The caller owns the descriptor
  // returned; -1 stands for a refused address and a failed connect alike.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, address, 4);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if ((ntohl(a.sin_addr.s_addr) >> 24) == 127)
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address, 16);
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (IN6_IS_ADDR_LOOPBACK(&a.sin6_addr))
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// No lookup takes place: the caller's host name isn't even passed in, only the port matters.
int connectByName(int port) {
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  return connectLoopback(AF_INET, &loopback, port);
}

}  // namespace

SocksProxyStandIn::~SocksProxyStandIn() { stop(); }

// A joinable accept thread is the mark of a running proxy, so a second start fails until stop()
// has run. The options are copied before the thread exists, which lets workers read them without a
// lock.
bool SocksProxyStandIn::start(const Options& options) {
  if (acceptThread_.joinable()) return false;
  options_ = options;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // sin_port stays 0, so the kernel picks a free port; getsockname below writes the chosen one
  // back into `a`.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int pipeFds[2];
  // The pipe comes last in the chain, so on any failure here the socket is the only thing to
  // close.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 32) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
      ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  stopRead_ = pipeFds[0];
  stopWrite_ = pipeFds[1];
  port_ = ntohs(a.sin_port);
  // Needed for a restart: the flag is still true from the last stop() and would end the accept
  // loop at once.
  stopping_.store(false);
  acceptThread_ = std::thread(&SocksProxyStandIn::acceptLoop, this);
  return true;
}

void SocksProxyStandIn::stop() {
  if (!acceptThread_.joinable()) return;
  stopping_.store(true);
  (void)!::write(stopWrite_, "x", 1);
  // The accept thread goes first because it alone adds workers; after this join the list can't
  // grow.
  acceptThread_.join();
  std::list<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers.swap(workers_);
  }
  // Joined without the lock held, and before the descriptors are closed, so no thread polls a
  // number that is closed or already reused.
  for (auto& t : workers) t.join();
  ::close(listenFd_);
  ::close(stopRead_);
  ::close(stopWrite_);
  listenFd_ = stopRead_ = stopWrite_ = -1;
  port_ = 0;
}

std::string SocksProxyStandIn::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SocksProxyStandIn::Connection> SocksProxyStandIn::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// Called on worker threads. The lock is held through the file write as well, so the lines of two
// workers can't mix.
void SocksProxyStandIn::note(const Connection& seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.push_back(seen);
  if (options_.recordPath.empty()) return;
  Json::Value line;
  // `authenticated` means a pair was sent, so a wrong password gives "SOCKS5 user/password" with
  // the status "refused".
  line["method"] = seen.version == 0   ? "not SOCKS"
                   : seen.version == 4 ? "SOCKS4"
                   : seen.authenticated ? "SOCKS5 user/password"
                                        : "SOCKS5";
  line["target"] = seen.host + ":" + std::to_string(seen.port);
  line["status"] = seen.granted ? "granted" : "refused";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, line) + "\n";
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link. The record in
  // memory has been made by then and stays.
  const int fd = ::open(options_.recordPath.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

bool SocksProxyStandIn::answerLast(int client, const void* answer, size_t size, bool granted,
                                   Connection* seen, bool* noted) {
  // Recorded before the answer: a client has it the moment the answer is
  // sent, and a test may look at the record as soon as its client is done.
  seen->granted = granted;
  // Setting `*noted` after this keeps serve() from recording the connection twice. A false return
  // speaks only of the sending: the record may already say granted.
  note(*seen);
  *noted = true;
  return sendAll(client, answer, size);
}

void SocksProxyStandIn::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    // After EINTR both revents are still the zeros set above, so the loop reaches `continue` and
    // polls again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(workersMutex_);
    // The worker owns `client` and closes it when serve() returns. Its thread object stays in the
    // list until stop() joins it.
    workers_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

// False on end of stream, error, stop or a wait longer than kStepMillis; the wait starts anew
// after each piece that arrives. On false `out` may be partly filled.
bool SocksProxyStandIn::readExactly(int fd, void* out, size_t count) {
  char* p = static_cast<char*>(out);
  while (count > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kStepMillis);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    const ssize_t n = ::recv(fd, p, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void SocksProxyStandIn::serve(int client) {
  Connection seen;
  bool noted = false;
  unsigned char version = 0;
  int upstream = -1;
  if (readExactly(client, &version, 1)) {
    // Any other first byte, such as the 'G' (71) of an HTTP GET, is recorded as version 0 and gets
    // no answer.
    seen.version = version == 4 || version == 5 ? version : 0;
    if (version == 4) greet4(client, &seen, &upstream, &noted);
    if (version == 5) greet5(client, &seen, &upstream, &noted);
  }
  // A handshake that ended before the stand-in's last answer.
  if (!noted) note(seen);
  if (upstream >= 0) {
    carry(client, upstream);
    ::close(upstream);
  }
}

// SOCKS4: command, port, IPv4 address, user id, NUL; SOCKS4a: address
// 0.0.0.x (x not 0) and the host name, NUL, after the user id.
bool SocksProxyStandIn::greet4(int client, Connection* seen, int* upstream, bool* noted) {
  // serve() has taken the version byte, so these seven are the command, two of port and four of
  // address. Only command 1 (CONNECT) goes on.
  unsigned char head[7];
  if (!readExactly(client, head, sizeof head) || head[0] != 1) return false;
  // The port comes high byte first: 0x1F, 0x90 gives 31 * 256 + 144 = 8080.
  seen->port = head[1] << 8 | head[2];
  // Read byte by byte, since the length is unknown and anything after the NUL belongs to the next
  // field or the carried stream. The longest text accepted is 255 characters.
  auto readText = [&](std::string* out) {
    for (char c = 0; out->size() < 256;) {
      if (!readExactly(client, &c, 1)) return false;
      if (c == '\0') return true;
      out->push_back(c);
    }
    return false;
  };
  if (!readText(&seen->user)) return false;
  const unsigned char* ip = head + 3;
  const bool named = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0;
  if (named) {
    seen->byName = true;
    if (!readText(&seen->host)) return false;
  } else {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, ip, text, sizeof text);
    seen->host = text;
  }
  int fd = -1;
  // A wrong user id leaves fd at -1, so the client gets the same refusal as for a failed connect.
  if (options_.user.empty() || seen->user == options_.user)
    fd = named ? connectByName(seen->port) : connectLoopback(AF_INET, ip, seen->port);
  const unsigned char reply[8] = {0, static_cast<unsigned char>(fd >= 0 ? 0x5A : 0x5B),
                                  0, 0, 0, 0, 0, 0};
  if (!answerLast(client, reply, sizeof reply, fd >= 0, seen, noted)) {
    // `*upstream` is set only after the answer went out, so until then the descriptor has to be
    // closed here.
    if (fd >= 0) ::close(fd);
    return false;
  }
  *upstream = fd;
  return fd >= 0;
}

bool SocksProxyStandIn::greet5(int client, Connection* seen, int* upstream, bool* noted) {
  unsigned char count = 0;
  if (!readExactly(client, &count, 1)) return false;
  std::vector<unsigned char> methods(count);
  if (count > 0 && !readExactly(client, methods.data(), count)) return false;
  // Kept before the offer is judged, so a refused client's methods are in the record too.
  seen->methods.assign(methods.begin(), methods.end());
  // The options allow exactly one method: 0x00 (none) without a user, 0x02 (user/password) with
  // one. 0xFF tells the client that nothing it offered will do.
  const unsigned char wanted = options_.user.empty() ? 0x00 : 0x02;
  bool offered = false;
  for (unsigned char m : methods) offered = offered || m == wanted;
  const unsigned char choice[2] = {5, static_cast<unsigned char>(offered ? wanted : 0xFF)};
  if (!offered) {
    answerLast(client, choice, sizeof choice, false, seen, noted);
    return false;
  }
  if (!sendAll(client, choice, sizeof choice)) return false;
  if (wanted == 0x02) {
    // RFC 1929: version 1, user, password.
    unsigned char v = 0, length = 0;
    if (!readExactly(client, &v, 1) || v != 1 || !readExactly(client, &length, 1)) return false;
    seen->user.resize(length);
    if (length > 0 && !readExactly(client, seen->user.data(), length)) return false;
    if (!readExactly(client, &length, 1)) return false;
    seen->password.resize(length);
    if (length > 0 && !readExactly(client, seen->password.data(), length)) return false;
    // Set once the whole pair has been read and before it is compared.
    seen->authenticated = true;
    const bool right = seen->user == options_.user && seen->password == options_.password;
    const unsigned char status[2] = {1, static_cast<unsigned char>(right ? 0 : 1)};
    if (!right) {
      answerLast(client, status, sizeof status, false, seen, noted);
      return false;
    }
    if (!sendAll(client, status, sizeof status)) return false;
  }
  unsigned char request[4];
  if (!readExactly(client, request, sizeof request) || request[0] != 5) return false;
  int fd = -1;
  unsigned char address[16];
  unsigned char port[2];
  const unsigned char type = request[3];
  // Address types: 1 is IPv4, 4 is IPv6, 3 is a host name with a length byte in front.
  if (type == 1 || type == 4) {
    const size_t size = type == 1 ? 4 : 16;
    if (!readExactly(client, address, size) || !readExactly(client, port, 2)) return false;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(type == 1 ? AF_INET : AF_INET6, address, text, sizeof text);
    seen->host = text;
    seen->port = port[0] << 8 | port[1];
    // A command other than CONNECT keeps fd at -1: its target is still recorded and it is answered
    // with the refusal below.
    if (request[1] == 1)
      fd = connectLoopback(type == 1 ? AF_INET : AF_INET6, address, seen->port);
  } else if (type == 3) {
    unsigned char length = 0;
    if (!readExactly(client, &length, 1)) return false;
    seen->host.resize(length);
    if (length > 0 && !readExactly(client, seen->host.data(), length)) return false;
    if (!readExactly(client, port, 2)) return false;
    seen->byName = true;
    seen->port = port[0] << 8 | port[1];
    if (request[1] == 1) fd = connectByName(seen->port);
  } else {
    // The length of an unknown address type can't be told, so the handshake ends without a reply
    // and serve() records it.
    return false;
  }
  // Granted (0) or refused by the rule set (2); bound to 0.0.0.0:0.
  const unsigned char reply[10] = {5, static_cast<unsigned char>(fd >= 0 ? 0 : 2), 0, 1, 0,
                                   0, 0, 0, 0, 0};
  if (!answerLast(client, reply, sizeof reply, fd >= 0, seen, noted)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  *upstream = fd;
  return fd >= 0;
}

// Both ways until either side ends or the stand-in stops.
void SocksProxyStandIn::carry(int client, int upstream) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors set revents as well; recv then reports them and ends the loop.
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Index 0 is the client and 1 the destination, so 1 - i is the other side. The end of one
      // direction ends both.
      if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace zztestbed
