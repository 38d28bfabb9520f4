/*
 * Forks a helper that stays root in the old namespace while the caller becomes the owner and
 * unshares, with two pipes ordering the steps. The caller sends one byte once its namespace
 * exists; the helper then writes both maps and answers with an int status, and only after a 0 does
 * the caller take id 0 inside.
 */
#include "testbed/UserNamespace.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FdGuard.h"

namespace zztestbed {

namespace {

// The kernel accepts only one write to a map file, so the text must go in a single call.
bool writeMapFile(const std::string& path, const std::string& text) {
  zzplatform::FdGuard fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) ==
                              static_cast<ssize_t>(text.size());
}

}  // namespace

int EnterMappedUserNamespace(uid_t owner, gid_t ownerGroup, uid_t base, unsigned count) {
  int ask[2], told[2];
  if (::pipe2(ask, O_CLOEXEC) != 0) return errno;
  zzplatform::FdGuard askRead(ask[0]), askWrite(ask[1]);
  if (::pipe2(told, O_CLOEXEC) != 0) return errno;
  zzplatform::FdGuard toldRead(told[0]), toldWrite(told[1]);
  const pid_t self = ::getpid();
  const pid_t mapper = ::fork();
  if (mapper < 0) return errno;
  if (mapper == 0) {
    // Only this process's own ends: the asking side's end going must read as
    // the end of the pipe here.
    askWrite.reset();
    toldRead.reset();
    char byte = 0;
    int status = ECANCELED;
    if (::read(askRead.get(), &byte, 1) == 1) {
      // Inside start, outside start, length: base 100000 and count 65536 give "0 100000 65536",
      // which makes inside id 5 outside id 100005.
      const std::string map = "0 " + std::to_string(base) + " " + std::to_string(count) + "\n";
      const std::string proc = "/proc/" + std::to_string(self);
      status = writeMapFile(proc + "/uid_map", map) && writeMapFile(proc + "/gid_map", map)
                   ? 0
                   : (errno != 0 ? errno : EIO);
    }
    (void)!::write(toldWrite.get(), &status, sizeof(status));
    ::_exit(0);
  }
  askRead.reset();
  toldWrite.reset();
  int status = 0;
  // Groups go before the uid, since an unprivileged owner may no longer change them.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(ownerGroup, ownerGroup, ownerGroup) != 0 ||
      ::setresuid(owner, owner, owner) != 0 || ::unshare(CLONE_NEWUSER) != 0) {
    status = errno;
  }
  if (status == 0) {
    const char go = 'm';
    if (::write(askWrite.get(), &go, 1) != 1 ||
        ::read(toldRead.get(), &status, sizeof(status)) != sizeof(status)) {
      status = EIO;
    }
  }
  // If a step above failed, no byte was sent; this close gives the helper end of file, so it exits
  // and waitpid returns.
  askWrite.reset();
  ::waitpid(mapper, nullptr, 0);
  if (status != 0) return status;
  if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return errno;
  return 0;
}

}  // namespace zztestbed
