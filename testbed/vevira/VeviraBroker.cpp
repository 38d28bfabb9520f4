// The stand-in messaging library "VeviraWrapper.dylib": the entry points of
// app/vevira_abi.h over a small Unix-socket broker (wire format and socket in
// VeviraFrames.h). initializeVevira listens (socket mode 0600, a stale socket
// replaced, never a non-socket) and starts one reader thread; clients of this
// process's user (or root) connect, others are turned away. Messages from a
// client reach the receive callback on the reader thread. sendMessage copies
// the message, writes it to every connected client, or queues it while none
// is connected; the queue is flushed to the first client that connects.
// closeVevira stops and joins the thread and removes the socket. It logs
// through the log function it was given.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/vevira_abi.h"
#include "core/LogLevel.h"
#include "testbed/vevira/VeviraFrames.h"

namespace {

struct Broker {
  std::mutex mutex;  // everything below
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  std::vector<int> clients;
  std::vector<std::string> queue;  // encoded frames waiting for a client
  std::string socketPath;
  std::string clientName;
  VeviraLogFn log = nullptr;
  VeviraRecvFn receive = nullptr;
  std::thread reader;
  bool running = false;
};

Broker broker;

void brokerLog(const char* text, const char* detail) {
  VeviraLogFn log = broker.log;
  if (log)
    log(zevozo::kLogInfo, "VURO", "VeviraBroker", "", "", "%s %s", text, detail ? detail : "");
}

bool brokerPeerAllowed(int fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

void brokerAccept() {
  int fd = accept4(broker.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!brokerPeerAllowed(fd)) {
    brokerLog("refused a client of another user", "");
    close(fd);
    return;
  }
  std::lock_guard<std::mutex> lock(broker.mutex);
  broker.clients.push_back(fd);
  for (const std::string& frame : broker.queue) veviraWriteAll(fd, frame.data(), frame.size());
  broker.queue.clear();
}

void brokerReaderLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lock(broker.mutex);
      fds.push_back({broker.wakeFds[0], POLLIN, 0});
      fds.push_back({broker.listenFd, POLLIN, 0});
      for (int fd : broker.clients) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) brokerAccept();
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      VeviraFrame frame;
      if (veviraFrameRead(fds[i].fd, &frame) != 0) {
        std::lock_guard<std::mutex> lock(broker.mutex);
        broker.clients.erase(std::remove(broker.clients.begin(), broker.clients.end(), fds[i].fd),
                             broker.clients.end());
        close(fds[i].fd);
        continue;
      }
      brokerLog("message from a client:", frame.field[2]);
      VeviraIncomingMessage message = {frame.field[2], frame.field[3]};
      if (broker.receive) broker.receive(&message);
      veviraFrameFree(&frame);
    }
  }
}

void brokerCloseAll() {
  for (int fd : broker.clients) close(fd);
  broker.clients.clear();
  broker.queue.clear();
  for (int& fd : broker.wakeFds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (broker.listenFd >= 0) close(broker.listenFd);
  broker.listenFd = -1;
  if (!broker.socketPath.empty()) unlink(broker.socketPath.c_str());
  broker.socketPath.clear();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int initializeVevira(VeviraLogFn log,
                                                            const char* clientName,
                                                            VeviraRecvFn receive) {
  std::lock_guard<std::mutex> lock(broker.mutex);
  if (broker.running) return 1;
  char path[sizeof(((sockaddr_un*)nullptr)->sun_path)];
  if (!receive || !veviraSocketPath(path, sizeof path)) return 2;
  broker.log = log;
  broker.receive = receive;
  broker.clientName = clientName ? clientName : "";
  // Only a socket left by an earlier run is replaced.
  struct stat st {};
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return 3;
    unlink(path);
  }
  broker.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (broker.listenFd < 0 || pipe2(broker.wakeFds, O_CLOEXEC) != 0) {
    brokerCloseAll();
    return 4;
  }
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, strlen(path));
  const mode_t oldMask = umask(0077);
  const int bound = bind(broker.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(oldMask);
  if (bound != 0 || listen(broker.listenFd, 8) != 0) {
    brokerCloseAll();
    return 5;
  }
  broker.socketPath = path;
  broker.running = true;
  broker.reader = std::thread(brokerReaderLoop);
  if (log)
    log(zevozo::kLogInfo, "VURO", "VeviraBroker", "", "", "listening for %s at %s",
        broker.clientName.c_str(), path);
  return 0;
}

__attribute__((visibility("default"))) int closeVevira(void) {
  std::thread reader;
  {
    std::lock_guard<std::mutex> lock(broker.mutex);
    if (!broker.running) return 0;
    broker.running = false;
    const char stop = 1;
    if (write(broker.wakeFds[1], &stop, 1) != 1) {
      // The reader also ends when the listening socket goes.
      shutdown(broker.listenFd, SHUT_RDWR);
    }
    reader = std::move(broker.reader);
  }
  if (reader.joinable()) reader.join();
  std::lock_guard<std::mutex> lock(broker.mutex);
  brokerCloseAll();
  broker.receive = nullptr;
  return 0;
}

__attribute__((visibility("default"))) int sendMessage(VeviraOutgoingMessage* message) {
  if (!message || !message->messageName) return 1;
  const char* const fields[4] = {"BFDI", message->targetName, message->messageName,
                                 message->messageData};
  size_t size = 0;
  char* bytes = veviraFrameEncode(fields, &size);
  if (!bytes) return 2;
  std::string frame(bytes, size);
  free(bytes);
  std::lock_guard<std::mutex> lock(broker.mutex);
  if (!broker.running) return 3;
  if (broker.clients.empty()) {
    broker.queue.push_back(std::move(frame));
    return 0;
  }
  for (int fd : broker.clients) veviraWriteAll(fd, frame.data(), frame.size());
  return 0;
}

}  // extern "C"
