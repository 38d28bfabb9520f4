// Test helper started by the process tests; it reports what it can see of itself.
//   zz_core_process_probe exit <code>            exits with <code>
//   zz_core_process_probe sleep                  waits to be killed (ends by itself after 60 s)
//   zz_core_process_probe ids <file>             writes (atomically) its ids, HOME, USER, whether
//                                                root can be regained, whether it leads its own
//                                                session ("session=own"), what its standard
//                                                streams are ("stdin=null", "stdout=pipe", ...:
//                                                null, pipe, tty, file or other) and its other
//                                                open descriptors ("fds= 3 4") to <file>
//   zz_core_process_probe [anything else]        with ZZ_PROBE_IDS=<file> set: as "ids <file>"
//                                                (for launches that choose the arguments)
//   zz_core_process_probe detach-check <program> <file>
//                                                launches "<program> ids <file>" detached; exits 0
//                                                when it started and left no child to reap here
//   zz_core_process_probe deelevate <consoleUser> <program> <file>
//                                                with ZADARIZIZO_CONSOLE_USER=<consoleUser>,
//                                                launches "<program> ids <file>" de-elevated and
//                                                waits; exits 10 when it was started, 11 when not

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ProcessUtils.h"

namespace {

std::string statusLine(const std::string& status, const char* key) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line;
  return "";
}

std::string streamKind(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "closed";
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3) return "null";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (isatty(fd)) return "tty";
  if (S_ISREG(st.st_mode)) return "file";
  return "other";
}

int writeIds(const char* file) {
  // Looked at before this program opens anything itself.
  std::string streams = "stdin=" + streamKind(0) + "\nstdout=" + streamKind(1) +
                        "\nstderr=" + streamKind(2) + "\n";
  bool ownSession = getsid(0) == getpid();
  std::stringstream status;
  {
    std::ifstream statusFile("/proc/self/status");
    status << statusFile.rdbuf();
  }
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    int own = dirfd(dir);
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) fds += " " + std::to_string(fd);
    }
    closedir(dir);
  }
  // Try every way back to root; none may work after a complete drop.
  bool regained = setresuid(0, 0, 0) == 0 || setuid(0) == 0 || seteuid(0) == 0;
  const char* home = std::getenv("HOME");
  const char* user = std::getenv("USER");
  // Written aside and renamed, so that a reader never sees half of it.
  std::string part = std::string(file) + ".part";
  std::ofstream out(part);
  out << statusLine(status.str(), "Uid:") << "\n"
      << statusLine(status.str(), "Gid:") << "\n"
      << statusLine(status.str(), "Groups:") << "\n"
      << "HOME=" << (home ? home : "") << "\n"
      << "USER=" << (user ? user : "") << "\n"
      << "regained=" << (regained ? "yes" : "no") << "\n"
      << "session=" << (ownSession ? "own" : "inherited") << "\n"
      << streams
      << "fds=" << fds << "\n";
  out.close();
  if (!out || std::rename(part.c_str(), file) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "sleep") {
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
    return 0;
  }
  if (command == "ids" && argc == 3) return writeIds(argv[2]);
  if (command == "detach-check" && argc == 4) {
    if (!zevozo::ProcessUtils::LaunchProcess(argv[2], {"ids", argv[3]}, nullptr, false, nullptr,
                                             false, false, nullptr))
      return 1;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 3;
  }
  if (command == "deelevate" && argc == 5) {
    setenv("ZADARIZIZO_CONSOLE_USER", argv[2], 1);
    zevozo::ProcessLaunchStatus status = 0;
    int64_t exitStatus = -1;
    bool started = zevozo::ProcessUtils::LaunchProcessDeElevated(argv[3], {"ids", argv[4]}, &status,
                                                                 true, &exitStatus, false, nullptr);
    return started ? 10 : 11;
  }
  if (const char* idsFile = std::getenv("ZZ_PROBE_IDS"); idsFile && *idsFile)
    return writeIds(idsFile);
  std::fprintf(stderr,
               "usage: zz_core_process_probe exit <code> | sleep | ids <file> | "
               "detach-check <program> <file> | deelevate <consoleUser> <program> <file>\n");
  return 2;
}
