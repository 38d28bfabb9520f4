#include "platform/HelperToolSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FdGuard.h"
#include "platform/RootPrefix.h"

namespace zzplatform {

namespace {

int64_t socketNowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly count bytes before the deadline (-1: none).
int readExactly(int fd, char* bytes, size_t count, int64_t deadline, int* error) {
  size_t done = 0;
  while (done < count) {
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - socketNowMs();
      if (left <= 0) return kHelperFrameTimedOut;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return kHelperFrameIoFailed;
    }
    if (ready == 0) return kHelperFrameTimedOut;
    const ssize_t n = ::recv(fd, bytes + done, count - done, 0);
    if (n == 0) return kHelperFrameClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (error) *error = errno;
      return errno == ECONNRESET ? kHelperFrameClosed : kHelperFrameIoFailed;
    }
    done += static_cast<size_t>(n);
  }
  return kHelperFrameOk;
}

}  // namespace

std::string HelperToolSocketPath() {
  return UnderRoot(std::string("/run/") + kHelperToolLabel + ".sock");
}

int ConnectHelperTool(const std::string& path, int* fd) {
  if (!fd) return EINVAL;
  *fd = -1;
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FdGuard sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return errno;
  while (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINTR) return errno;
  }
  *fd = sock.release();
  return 0;
}

int WriteHelperFrame(int fd, const std::string& text, int* error) {
  if (text.size() > kHelperToolMaxFrame) return kHelperFrameTooLong;
  const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
  std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
  frame += text;
  size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return errno == EPIPE || errno == ECONNRESET ? kHelperFrameClosed : kHelperFrameIoFailed;
    }
    done += static_cast<size_t>(n);
  }
  return kHelperFrameOk;
}

int ReadHelperFrame(int fd, std::string* text, int timeoutMs, int* error) {
  if (!text) return kHelperFrameIoFailed;
  text->clear();
  const int64_t deadline = timeoutMs < 0 ? -1 : socketNowMs() + timeoutMs;
  uint32_t length = 0;
  int status = readExactly(fd, reinterpret_cast<char*>(&length), sizeof(length), deadline, error);
  if (status != kHelperFrameOk) return status;
  length = ntohl(length);
  if (length > kHelperToolMaxFrame) return kHelperFrameTooLong;
  std::string body(length, '\0');
  status = readExactly(fd, body.data(), body.size(), deadline, error);
  if (status == kHelperFrameOk) *text = std::move(body);
  return status;
}

}  // namespace zzplatform
