// The privileged helper daemon (platform/HelperDaemon.h). Runs as root, from
// its systemd socket unit (the listening socket is handed over) or, with
// --listen, on the socket of its configuration.
//
//   com.zaruz.ruv.installer.v2 --config=<file> [--listen]
//
// Its whole environment, and that of every program it starts, comes from the
// configuration file; nothing is taken from whoever started it.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/HelperRequestLogLine.h"
#include "platform/FdGuard.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperStaging.h"
#include "platform/HelperToolSocket.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: %s --config=<file> [--listen]\n", zzplatform::kHelperToolLabel);
  return 2;
}

// The socket the daemon made itself (--listen), by path and by what it is:
// a signal that ends the daemon takes it away, so that no socket file is
// left where nothing listens any more. A socket handed over by the socket
// unit is systemd's and stays.
char gOwnSocket[sizeof(sockaddr_un::sun_path)];
dev_t gOwnSocketDevice = 0;
ino_t gOwnSocketInode = 0;

// Only async-signal-safe calls; the file is removed only while it is still
// the one made here (a later daemon may have replaced it).
void RemoveOwnSocket() {
  struct stat st {};
  if (gOwnSocket[0] != '\0' && ::lstat(gOwnSocket, &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == gOwnSocketDevice && st.st_ino == gOwnSocketInode) {
    ::unlink(gOwnSocket);
  }
}

// The handler is reset as it runs (SA_RESETHAND): the signal raised again
// ends the daemon the way it always did.
void EndRemovingOwnSocket(int signal) {
  RemoveOwnSocket();
  ::raise(signal);
}

void RemoveOwnSocketOnSignals(const std::string& place) {
  struct stat st {};
  if (place.size() >= sizeof gOwnSocket || ::lstat(place.c_str(), &st) != 0) return;
  std::memcpy(gOwnSocket, place.c_str(), place.size() + 1);
  gOwnSocketDevice = st.st_dev;
  gOwnSocketInode = st.st_ino;
  struct sigaction action {};
  action.sa_handler = EndRemovingOwnSocket;
  action.sa_flags = SA_RESETHAND;
  ::sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath;
  bool listenItself = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--config=", 0) == 0) {
      configPath = arg.substr(9);
    } else if (arg == "--listen") {
      listenItself = true;
    } else {
      return usage();
    }
  }
  if (configPath.empty()) return usage();
  if (::geteuid() != 0) {
    std::fprintf(stderr, "the helper runs as root only\n");
    return 1;
  }
  // Read before the environment is replaced.
  const int handed = listenItself ? 0 : sd_listen_fds(1);

  zzplatform::HelperDaemonSettings settings;
  std::string error;
  bool narrowed = false;
  if (zzplatform::LoadHelperDaemonSettings(configPath, &settings, &error, &narrowed) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (narrowed) {
    std::fprintf(stderr, "the configuration %s could be read by others: narrowed to mode 0600\n",
                 configPath.c_str());
  }
  ::clearenv();
  for (const auto& entry : settings.environment) {
    const size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(022);

  if (settings.allowAll) {
    std::fprintf(stderr,
                 "warning: authorizer=allow-all: uid %u may start the installer as root "
                 "without being asked; for tests and the demo only\n",
                 static_cast<unsigned>(settings.allowUid));
  }
  const std::string staging = zzplatform::HelperStagingFolder(settings);
  if (const int status = zzplatform::PrepareStagingFolder(staging); status != 0) {
    std::fprintf(stderr, "cannot prepare the staging folder %s: %s\n", staging.c_str(),
                 std::strerror(status));
    return 1;
  }

  zzplatform::FdGuard listener;
  std::string place;
  if (handed >= 1) {
    listener.reset(SD_LISTEN_FDS_START);
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sun_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path) &&
        address.sun_path[0] != '\0') {
      place.assign(address.sun_path,
                   strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
    }
  } else {
    place = settings.socketPath.empty() ? zzplatform::HelperToolSocketPath() : settings.socketPath;
  }
  if (zzplatform::CheckHelperListenPlace(settings, place, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (handed < 1) {
    // The ending signals wait until the handler that removes the socket is
    // in place: one that came as soon as the socket listened ended the
    // daemon and left the file.
    sigset_t ending, before;
    ::sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    const int status = zzplatform::ListenHelperSocket(place, listener.out());
    if (status != 0) {
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
      std::fprintf(stderr, "cannot listen on %s: %s\n", place.c_str(), std::strerror(status));
      return 1;
    }
    RemoveOwnSocketOnSignals(place);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    std::fprintf(stderr, "listening on %s\n", place.c_str());
  }

  // Each caller on a thread of its own: one that sends nothing holds up
  // nobody else. Requests carry program paths and plain arguments, never
  // secrets; what a caller sent is spelt out on the line and cut to a
  // kilobyte a text, never written raw (core/HelperRequestLogLine.h).
  const zzplatform::HelperDaemonOps ops;
  const int status = zzplatform::ServeHelperSocket(
      listener.get(), settings, ops,
      [](const zzplatform::HelperRequestOutcome& o) {
        std::fprintf(stderr, "%s\n", zevozo::HelperRequestLogLine(o).c_str());
      },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  std::fprintf(stderr, "accept failed: %s\n", std::strerror(status));
  RemoveOwnSocket();
  return 1;
}
