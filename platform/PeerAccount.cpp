#include "platform/PeerAccount.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/FdGuard.h"

// Newer than the system's headers (Linux 6.5); the value of the generic
// socket options, which these architectures use.
#if !defined(SO_PEERPIDFD) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#define SO_PEERPIDFD 77
#endif

namespace zzplatform {

namespace {

// The effective uid on the "Uid:" line of a /proc/<pid>/status; false when
// it cannot be read.
bool effectiveUidOf(int procFolder, uid_t* uid) {
  FdGuard status(::openat(procFolder, "status", O_RDONLY | O_CLOEXEC));
  if (status.get() < 0) return false;
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(status.get(), buffer, sizeof(buffer) - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const std::string text(buffer, static_cast<size_t>(n));
  const size_t line = text.find("\nUid:");
  if (line == std::string::npos) return false;
  // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>"
  const char* p = text.c_str() + line + 5;
  char* end = nullptr;
  (void)std::strtoul(p, &end, 10);
  if (end == p) return false;
  p = end;
  const unsigned long effective = std::strtoul(p, &end, 10);
  if (end == p) return false;
  *uid = static_cast<uid_t>(effective);
  return true;
}

int peerErrno(int error) { return error == ENOENT ? ESRCH : error; }

}  // namespace

int PeerAccount(int connectionFd, uid_t* account) {
  if (!account) return EINVAL;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return errno;
  // A peer outside this process's pid namespace has no pid here.
  if (peer.pid <= 0) return ESRCH;

  FdGuard pidfd;
  bool thePeersOwn = false;
#ifdef SO_PEERPIDFD
  {
    int fd = -1;
    socklen_t length = sizeof(fd);
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0) {
      pidfd.reset(fd);
      thePeersOwn = true;
    } else if (errno != ENOPROTOOPT && errno != EINVAL) {
      return peerErrno(errno);
    }
  }
#endif
  if (!thePeersOwn) {
    // Through syscall(2): the C library's own declaration lacks C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0));
    if (fd < 0) {
      // A kernel without pidfds tells no more than the uid.
      if (errno == ENOSYS) {
        *account = peer.uid;
        return 0;
      }
      return peerErrno(errno);
    }
    pidfd.reset(fd);
  }
  // Opened first and checked after: a process that still runs once its
  // /proc folder is open held its pid all along, so the folder is its.
  FdGuard proc(
      ::open(("/proc/" + std::to_string(peer.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return peerErrno(errno);
  pollfd ended{pidfd.get(), POLLIN, 0};
  const int polled = ::poll(&ended, 1, 0);
  if (polled < 0) return errno;
  if (polled > 0) return ESRCH;
  if (!thePeersOwn) {
    // pidfd_open found whoever holds the pid now.
    uid_t effective = 0;
    if (!effectiveUidOf(proc.get(), &effective)) return ESRCH;
    if (effective != peer.uid) return ESRCH;
  }

  FdGuard ns(::openat(proc.get(), "ns/user", O_RDONLY | O_CLOEXEC));
  if (ns.get() < 0) return peerErrno(errno);
  struct stat own{};
  if (::stat("/proc/self/ns/user", &own) != 0) return errno;
  uid_t owner = peer.uid;
  // The kernel nests user namespaces at most 32 deep.
  for (int depth = 0; depth <= 33; ++depth) {
    struct stat st{};
    if (::fstat(ns.get(), &st) != 0) return errno;
    if (st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
      *account = owner;
      return 0;
    }
    uid_t creator = 0;
    if (::ioctl(ns.get(), NS_GET_OWNER_UID, &creator) != 0) {
      if (errno != ENOTTY && errno != EINVAL) return errno;
      *account = peer.uid;
      return 0;
    }
    const int parent = ::ioctl(ns.get(), NS_GET_PARENT);
    if (parent < 0) {
      // EPERM: the namespace's parent is outside this process's: the peer
      // is not below it, and its uid is all there is to go by.
      if (errno != EPERM && errno != ENOTTY && errno != EINVAL) return errno;
      *account = peer.uid;
      return 0;
    }
    owner = creator;
    ns.reset(parent);
  }
  return ELOOP;
}

}  // namespace zzplatform
