/*
 * Moves length-prefixed frames over a Unix stream socket. ConnectHelperTool gives its caller a
 * connected descriptor, WriteHelperFrame sends length and text as one buffer, and ReadHelperFrame
 * reads the length, checks it, then reads the body; both reads go through readPieces under one
 * shared deadline. A read or write that stops part way leaves the stream inside a frame, where the
 * next read would take body bytes for a length.
 */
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

// Monotonic, so setting the system clock during a wait neither shortens nor lengthens a deadline.
int64_t socketNowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads count bytes before the deadline (-1: none), handing each piece to
// `take` as it arrives.
template <typename Take>
int readPieces(int fd, size_t count, int64_t deadline, int* error, Take take) {
  char piece[16384];
  size_t done = 0;
  while (done < count) {
    int wait = -1;
    if (deadline >= 0) {
      // Worked out again on each pass, so interrupted waits and small pieces do not restart the
      // limit: with 5000 ms allowed and 1200 gone, poll waits at most 3800.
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
    // Stops at count, so a header read leaves the body in the socket. A count of 40000 is asked
    // for as 16384, 16384 and 7232 when each recv is filled.
    const size_t want = count - done < sizeof(piece) ? count - done : sizeof(piece);
    const ssize_t n = ::recv(fd, piece, want, 0);
    if (n == 0) return kHelperFrameClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (error) *error = errno;
      return errno == ECONNRESET ? kHelperFrameClosed : kHelperFrameIoFailed;
    }
    take(piece, static_cast<size_t>(n));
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
  // The closing zero must fit into sun_path too, hence >= and the copy of size() + 1 bytes.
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
  // The limit check above keeps the size within 32 bits; a text of 300 bytes is announced as 00 00
  // 01 2c.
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

int ReadHelperFrame(int fd, std::string* text, int timeoutMs, int* error, uint32_t maxLength) {
  if (!text) return kHelperFrameIoFailed;
  text->clear();
  const int64_t deadline = timeoutMs < 0 ? -1 : socketNowMs() + timeoutMs;
  std::string header;
  int status = readPieces(fd, sizeof(uint32_t), deadline, error,
                          [&header](const char* bytes, size_t n) { header.append(bytes, n); });
  if (status != kHelperFrameOk) return status;
  uint32_t length = 0;
  std::memcpy(&length, header.data(), sizeof(length));
  length = ntohl(length);
  // A caller can lower the limit through maxLength but not raise it above the shared one.
  if (length > maxLength || length > kHelperToolMaxFrame) return kHelperFrameTooLong;
  // Grown as the bytes come, never to the announced length at once.
  std::string body;
  status = readPieces(fd, length, deadline, error,
                      [&body](const char* bytes, size_t n) { body.append(bytes, n); });
  // After a failure *text stays empty, even when part of the body had arrived.
  if (status == kHelperFrameOk) *text = std::move(body);
  return status;
}

}  // namespace zzplatform
