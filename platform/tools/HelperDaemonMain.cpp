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
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FdGuard.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperToolSocket.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: %s --config=<file> [--listen]\n", zzplatform::kHelperToolLabel);
  return 2;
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
  if (zzplatform::LoadHelperDaemonSettings(configPath, &settings, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  ::clearenv();
  for (const auto& entry : settings.environment) {
    const size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(022);

  zzplatform::FdGuard listener;
  if (handed >= 1) {
    listener.reset(SD_LISTEN_FDS_START);
  } else {
    const std::string path =
        settings.socketPath.empty() ? zzplatform::HelperToolSocketPath() : settings.socketPath;
    const int status = zzplatform::ListenHelperSocket(path, listener.out());
    if (status != 0) {
      std::fprintf(stderr, "cannot listen on %s: %s\n", path.c_str(), std::strerror(status));
      return 1;
    }
    std::fprintf(stderr, "listening on %s\n", path.c_str());
  }

  const zzplatform::HelperDaemonOps ops;
  for (;;) {
    zzplatform::FdGuard connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "accept failed: %s\n", std::strerror(errno));
      return 1;
    }
    const zzplatform::HelperRequestOutcome o =
        zzplatform::ServeHelperConnection(connection.get(), settings, ops);
    // Requests carry program paths and plain arguments, never secrets.
    std::fprintf(stderr, "request for \"%s\": %s%s%s\n", o.processPath.c_str(), o.answer.c_str(),
                 o.reason.empty() ? "" : " | ", o.reason.c_str());
  }
}
