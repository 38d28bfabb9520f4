#include "platform/ProcessSpawner.h"
#include "platform/FdGuard.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace zzplatform {

namespace {

// Records the new process writes into the report pipe. The pipe is
// close-on-exec: end of file without a failure record means the program runs.
enum ReportKind : int32_t {
  kReportPid = 1,         // value: the program's pid (written by the detach step)
  kReportNoProcess = 2,   // value: errno
  kReportUserSwitch = 3,  // value: errno
  kReportExec = 4,        // value: errno
};

struct Report {
  int32_t kind;
  int32_t value;
};

// The kernel's signal set is 64 bits on every architecture we build for.
constexpr long kKernelSigsetBytes = 8;

// Everything the new process needs, prepared beforehand. Until it executes the
// program it shares this process's memory (vfork), so it only makes system
// calls: no allocation, no locks, no libc state. The credential calls in
// particular must be raw system calls: glibc's wrappers would broadcast the
// change to every thread of the process whose memory the child shares, that is
// to the caller's threads.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int reportFd = -1;
  int nullFd = -1;  // /dev/null, open for reading and writing, above 2
  bool detach = false;
  bool dropToUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  const gid_t* groups = nullptr;
  size_t groupCount = 0;
  int fdLimit = 0;                 // for marking descriptors close-on-exec without close_range
  const sigset_t* mask = nullptr;  // the caller's signal mask, restored for the program
  const char* workingFolder = nullptr;
};

#define ZZ_CHILD_CODE \
  __attribute__((noinline, no_sanitize_address, no_sanitize_thread, no_sanitize_undefined))

ZZ_CHILD_CODE void childReport(int fd, int32_t kind, long value) {
  Report r{kind, static_cast<int32_t>(value)};
  syscall(SYS_write, fd, &r, sizeof r);
}

[[noreturn]] ZZ_CHILD_CODE void childExit(int code) {
  for (;;) syscall(SYS_exit_group, code);
}

[[noreturn]] ZZ_CHILD_CODE void childMain(const ChildPlan* p) {
  // A handler of the caller must never run here, on memory it shares with the
  // caller: back to the defaults (ignored signals stay ignored across exec).
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) != 0) continue;
    if (sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) continue;
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }

  if (p->detach) {
    // A plain fork-like clone: the program's process gets its own copy of the
    // memory, and this intermediate step ends at once so the caller can reap it.
    long child = syscall(SYS_clone, static_cast<long>(SIGCHLD), 0L, 0L, 0L, 0L);
    if (child < 0) {
      childReport(p->reportFd, kReportNoProcess, errno);
      childExit(127);
    }
    if (child > 0) {
      childReport(p->reportFd, kReportPid, child);
      childExit(0);
    }
  }

  // A user launch: away from the caller's session, so the caller's terminal
  // can never become this program's controlling terminal, and with /dev/null
  // for its standard streams.
  if (syscall(SYS_setsid) < 0) {
    childReport(p->reportFd, kReportExec, errno);
    childExit(127);
  }
  for (long target = 0; target <= 2; ++target) {
    if (syscall(SYS_dup3, p->nullFd, target, 0L) < 0) {
      childReport(p->reportFd, kReportExec, errno);
      childExit(127);
    }
  }

  if (p->dropToUser) {
    if (syscall(SYS_setgroups, static_cast<long>(p->groupCount), p->groups) != 0 ||
        syscall(SYS_setresgid, static_cast<long>(p->gid), static_cast<long>(p->gid),
                static_cast<long>(p->gid)) != 0 ||
        syscall(SYS_setresuid, static_cast<long>(p->uid), static_cast<long>(p->uid),
                static_cast<long>(p->uid)) != 0) {
      childReport(p->reportFd, kReportUserSwitch, errno);
      childExit(127);
    }
    // Root must be gone for good, not only hidden behind the effective id.
    if (p->uid != 0 && syscall(SYS_setresuid, -1L, 0L, -1L) == 0) {
      childReport(p->reportFd, kReportUserSwitch, EPERM);
      childExit(127);
    }
  }

  // Descriptors of this process stay with it. Close-on-exec rather than
  // closed: the report pipe must last until the program runs.
  if (syscall(SYS_close_range, 3L, static_cast<long>(~0U),
              static_cast<long>(CLOSE_RANGE_CLOEXEC)) != 0) {
    for (int fd = 3; fd < p->fdLimit; ++fd)
      syscall(SYS_fcntl, fd, F_SETFD, static_cast<long>(FD_CLOEXEC));
  }

  if (p->workingFolder && syscall(SYS_chdir, p->workingFolder) != 0) {
    childReport(p->reportFd, kReportExec, errno);
    childExit(127);
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, p->mask, nullptr, kKernelSigsetBytes);
  syscall(SYS_execve, p->path, p->argv, p->envp);
  childReport(p->reportFd, kReportExec, errno);
  childExit(127);
}

// vfork returns twice into this frame; the child never leaves it.
__attribute__((noinline)) pid_t startChild(const ChildPlan* plan) {
  pid_t pid = vfork();
  if (pid == 0) childMain(plan);
  return pid;
}

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool waitChild(pid_t pid, int* status, int* error) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) {
      if (error) *error = errno;
      return false;
    }
  }
}

int spawnDirect(const SpawnRequest& request, std::vector<char*>& argv, SpawnResult* out) {
  FileActions actions;
  if (!actions.ok()) {
    out->error = ENOMEM;
    return kSpawnNoProcess;
  }
  if (request.stdoutToNull) {
    int rc = posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    if (rc != 0) {
      out->error = rc;
      return kSpawnNoProcess;
    }
  }
  if (!request.workingFolder.empty()) {
    int rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.workingFolder.c_str());
    if (rc != 0) {
      out->error = rc;
      return kSpawnNoProcess;
    }
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, request.path.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) {
    out->error = rc;
    return rc == EAGAIN ? kSpawnNoProcess : kSpawnExecFailed;
  }
  out->pid = pid;
  return kSpawnOk;
}

// The inherited environment with the user's own HOME, USER and LOGNAME.
std::vector<std::string> userEnvironment(const UserInfo& user) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "HOME=", 5) == 0 || std::strncmp(*e, "USER=", 5) == 0 ||
        std::strncmp(*e, "LOGNAME=", 8) == 0)
      continue;
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + user.homeInDb);
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  return env;
}

// The child overwrites descriptors 0 to 2; the ones it still needs lie above.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

bool userGroups(const UserInfo& user, std::vector<gid_t>* groups) {
  int count = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups->assign(static_cast<size_t>(count), 0);
    int n = count;
    if (getgrouplist(user.name.c_str(), user.gid, groups->data(), &n) >= 0) {
      groups->resize(static_cast<size_t>(n));
      return true;
    }
    if (n <= count) return false;
    count = n;
  }
  return false;
}

}  // namespace

bool IsUserLaunch(const SpawnRequest& request) {
  return request.forUser || request.detach || request.runAs != nullptr;
}

int SpawnProgram(const SpawnRequest& request, SpawnResult* result) {
  SpawnResult local;
  SpawnResult* out = result ? result : &local;
  *out = SpawnResult();
  if (request.path.empty() || request.argv.empty()) return kSpawnBadRequest;
  if (request.runAs && request.runAs->name.empty()) return kSpawnBadRequest;

  std::vector<char*> argv = cStrings(request.argv);
  if (!IsUserLaunch(request)) return spawnDirect(request, argv, out);

  ChildPlan plan;
  plan.path = request.path.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.detach = request.detach;
  if (!request.workingFolder.empty()) plan.workingFolder = request.workingFolder.c_str();
  struct rlimit lim;
  rlim_t limit = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
  plan.fdLimit = static_cast<int>(limit > 65536 ? 65536 : limit);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  std::vector<gid_t> groups;
  if (request.runAs) {
    if (geteuid() != 0) {
      out->error = EPERM;
      return kSpawnUserSwitchFailed;
    }
    if (!userGroups(*request.runAs, &groups)) {
      out->error = errno ? errno : ENOENT;
      return kSpawnUserSwitchFailed;
    }
    envStore = userEnvironment(*request.runAs);
    envp = cStrings(envStore);
    plan.envp = envp.data();
    plan.dropToUser = true;
    plan.uid = request.runAs->uid;
    plan.gid = request.runAs->gid;
    plan.groups = groups.data();
    plan.groupCount = groups.size();
  }

  FdGuard nullFd;
  nullFd.reset(aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (nullFd.get() < 0) {
    out->error = errno;
    return kSpawnNoProcess;
  }
  plan.nullFd = nullFd.get();

  FdGuard reportRead, reportWrite;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out->error = errno;
    return kSpawnNoProcess;
  }
  reportRead.reset(fds[0]);
  reportWrite.reset(aboveStandardStreams(fds[1]));
  if (reportWrite.get() < 0) {
    out->error = errno;
    return kSpawnNoProcess;
  }
  plan.reportFd = reportWrite.get();

  // All signals stay blocked from the moment the child exists until it has
  // reset the handlers; it restores this mask for the program.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  plan.mask = &saved;
  pid_t pid = startChild(&plan);
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  reportWrite.reset();
  if (pid < 0) {
    out->error = forkError;
    return kSpawnNoProcess;
  }

  // Read until every copy of the write end is gone: closed by exec or exit.
  std::string reports;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(reportRead.get(), buf, sizeof buf);
    if (n > 0) {
      reports.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }

  int failure = kSpawnOk;
  int failureErrno = 0;
  pid_t programPid = request.detach ? -1 : pid;
  for (size_t off = 0; off + sizeof(Report) <= reports.size(); off += sizeof(Report)) {
    Report r;
    std::memcpy(&r, reports.data() + off, sizeof r);
    if (r.kind == kReportPid) {
      programPid = static_cast<pid_t>(r.value);
    } else if (failure == kSpawnOk) {
      failureErrno = r.value;
      failure = r.kind == kReportNoProcess    ? kSpawnNoProcess
                : r.kind == kReportUserSwitch ? kSpawnUserSwitchFailed
                                              : kSpawnExecFailed;
    }
  }

  // The intermediate step of a detached start, or a child that never ran the
  // program, is reaped here; a running non-detached program is the caller's.
  if (request.detach || failure != kSpawnOk) {
    int status = 0;
    waitChild(pid, &status, nullptr);
  }
  if (failure == kSpawnOk && programPid <= 0) {
    failure = kSpawnNoProcess;
    failureErrno = ECHILD;
  }
  if (failure != kSpawnOk) {
    out->error = failureErrno;
    return failure;
  }
  out->pid = programPid;
  return kSpawnOk;
}

bool WaitForProgram(pid_t pid, int* terminationStatus, int* error) {
  if (pid <= 0) {
    if (error) *error = EINVAL;
    return false;
  }
  int status = 0;
  if (!waitChild(pid, &status, error)) return false;
  int value = WIFEXITED(status)     ? WEXITSTATUS(status)
              : WIFSIGNALED(status) ? WTERMSIG(status)
                                    : status;
  if (terminationStatus) *terminationStatus = value;
  return true;
}

}  // namespace zzplatform
