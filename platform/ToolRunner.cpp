#include "platform/ToolRunner.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zzplatform {

namespace {

long long runnerNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool makePipe(FdGuard& r, FdGuard& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.reset(p[0]);
  w.reset(p[1]);
  return true;
}

}  // namespace

int RunTool(const std::vector<std::string>& argv, ToolResult* result, int timeoutMs,
            const std::vector<std::string>* env, const std::string* stdinText) {
  if (argv.empty() || argv[0].empty() || !result) return kToolRunBadArguments;
  *result = ToolResult();

  FdGuard outR, outW, errR, errW, inR, inW;
  if (!makePipe(outR, outW) || !makePipe(errR, errW) || !makePipe(inR, inW))
    return kToolRunIoFailed;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inR.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outW.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errW.get(), 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(),
                       env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  inR.reset();
  outW.reset();
  errW.reset();
  if (rc != 0) return kToolRunSpawnFailed;

  // Feed standard input, then close it so that the tool sees the end.
  if (stdinText && !stdinText->empty()) {
    signal(SIGPIPE, SIG_IGN);
    WriteAllToFd(inW.get(), *stdinText);
  }
  inW.reset();

  long long deadline = timeoutMs < 0 ? -1 : runnerNowMs() + timeoutMs;
  bool outOpen = true, errOpen = true;
  char buf[8192];
  while (outOpen || errOpen) {
    struct pollfd pfds[2];
    int n = 0;
    if (outOpen) pfds[n++] = {outR.get(), POLLIN, 0};
    if (errOpen) pfds[n++] = {errR.get(), POLLIN, 0};
    int wait = -1;
    if (deadline >= 0) {
      long long left = deadline - runnerNowMs();
      if (left <= 0) {
        result->timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      wait = static_cast<int>(left);
    }
    int pr = poll(pfds, n, wait);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(pfds[i].fd, buf, sizeof buf);
      bool isOut = pfds[i].fd == outR.get();
      if (got > 0) {
        (isOut ? result->output : result->errors).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (isOut ? outOpen : errOpen) = false;
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kToolRunIoFailed;
  }
  if (WIFEXITED(status)) result->exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->termSignal = WTERMSIG(status);
  return kToolRunOk;
}

std::string ToolPath(const std::string& name, const std::string& fallback) {
  std::string key = "ZADARIZIZO_TOOL_";
  for (char c : name)
    key += std::isalnum(static_cast<unsigned char>(c))
               ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
               : '_';
  const char* v = std::getenv(key.c_str());
  return (v && *v) ? v : fallback;
}

}  // namespace zzplatform
