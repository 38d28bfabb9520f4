#include "testbed/RootLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "app/InstallerLocks.h"
#include "core/LogFileSemaphore.h"
#include "platform/FdGuard.h"
#include "testbed/SemaphoreSets.h"

namespace zztestbed {

namespace {

namespace fs = std::filesystem;

// With read(2): a stream's buffer throws when a read fails, and a /proc file
// fails with ESRCH once its process has ended after the open.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  zzplatform::FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// The parent of every process, from /proc/<pid>/stat (the field after the
// command name, which may hold blanks and parentheses).
std::map<pid_t, pid_t> ParentsOfAll() {
  std::map<pid_t, pid_t> parents;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return parents;
  while (struct dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0') continue;
    const std::string stat = ReadProcFile("/proc/" + std::string(entry->d_name) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent) parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  return parents;
}

bool DescendsFrom(pid_t pid, const std::set<pid_t>& roots, const std::map<pid_t, pid_t>& parents) {
  for (int depth = 0; pid > 1 && depth < 256; ++depth) {
    if (roots.count(pid)) return true;
    const auto it = parents.find(pid);
    if (it == parents.end()) return false;
    pid = it->second;
  }
  return false;
}

// The paths of the Unix sockets bound now (/proc/net/unix: a listener, or
// one end of a connection made through it).
std::set<std::string> BoundSocketPaths() {
  std::set<std::string> paths;
  std::istringstream lines(ReadProcFile("/proc/net/unix"));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    // Num RefCount Protocol Flags Type St Inode Path: the path, when there
    // is one, is the rest of the line after the seventh field.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    std::string path;
    std::getline(fields >> std::ws, path);
    if (!path.empty() && path[0] == '/') paths.insert(path);
  }
  return paths;
}

bool UnderRoot(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

std::string RootLeftovers::describe() const {
  std::ostringstream out;
  out << "semaphore sets: " << semaphoreSets.size() << "\n";
  for (size_t i = 0; i < semaphoreSets.size(); ++i) {
    out << "  set " << semaphoreSets[i];
    if (i < setDetails.size()) out << " " << setDetails[i];
    out << "\n";
  }
  out << "FIFOs: " << fifos.size() << "\n";
  for (const auto& f : fifos) out << "  " << f << "\n";
  out << "sockets: " << sockets.size() << "\n";
  for (const auto& f : sockets) out << "  " << f << "\n";
  out << "processes: " << processes.size() << "\n";
  for (const auto& p : processes) out << "  " << p << "\n";
  out << "folders in tmp: " << tempFolders.size() << "\n";
  for (const auto& f : tempFolders) out << "  " << f << "\n";
  return out.str();
}

RootLeftovers FindRootLeftovers(const std::string& rootIn, time_t since,
                                const std::set<pid_t>& excluded) {
  RootLeftovers found;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(rootIn, ec);
  const std::string root = ec ? rootIn : canonical.string();
  if (root.empty() || root == "/") return found;

  // The processes of the run first: a set one of them used last is the run's.
  const std::map<pid_t, pid_t> parents = ParentsOfAll();
  std::set<pid_t> mine;
  for (pid_t p = ::getpid(); p > 1;) {
    mine.insert(p);
    const auto it2 = parents.find(p);
    if (it2 == parents.end()) break;
    p = it2->second;
  }
  std::set<pid_t> runProcesses;
  for (const auto& [pid, parent] : parents) {
    (void)parent;
    if (mine.count(pid) || DescendsFrom(pid, excluded, parents)) continue;
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    const std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
    if (UnderRoot(program, root)) {
      found.processes.push_back(std::to_string(pid) + " " + program);
      runProcesses.insert(pid);
    }
  }

  // The keys the run's programs key their sets on: each log file's
  // (LogFileSemaphore) and the installer's locks' on the root's "/tmp"
  // (SystemLevelMutex, SystemSemaphoreLock), whole keys with their project
  // ids. Nothing else: a key holds only 24 bits of a path besides its project
  // id, and a set of a test running beside this one can carry the key of any
  // other file of the root (a suppression file, a folder of a bundle).
  std::vector<key_t> keys;
  std::map<key_t, std::string> pathOfKey;
  const auto keyOn = [&](const std::string& path, int projectId) {
    const key_t key = ::ftok(path.c_str(), projectId);
    if (key == -1) return;
    keys.push_back(key);
    pathOfKey.emplace(key, path);
  };
  const zzapp::InstallerLocks::KeyIds locks;
  for (int id : {locks.bootstrapper, locks.zov, locks.vuvaInstaller, locks.zxInstaller, locks.vud,
                 locks.ruvInstallation}) {
    keyOn(root + "/tmp", id);
  }
  const std::set<std::string> bound = BoundSocketPaths();
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::string path = it->path().string();
    if (S_ISFIFO(st.st_mode)) found.fifos.push_back(path);
    // A socket file whose listener has gone: one it left (the socket of a
    // live listener is that process's, counted with it when it is the run's).
    if (S_ISSOCK(st.st_mode) && !bound.count(path)) found.sockets.push_back(path);
    // A rotated log keeps its inode, and so its key, under its new name.
    const std::string name = it->path().filename().string();
    if (S_ISREG(st.st_mode) && (it->path().extension() == ".log" ||
                                name.find(".log.") != std::string::npos)) {
      keyOn(path, zevozo::LogFileSemaphore::kProjectId);
    }
  }
  found.semaphoreSets = SemaphoreSetsOfRun(keys, runProcesses, since);

  for (int id : found.semaphoreSets) {
    struct semid_ds ds {};
    std::ostringstream detail;
    if (::semctl(id, 0, IPC_STAT, &ds) == 0) {
      const key_t key = ds.sem_perm.__key;
      const auto path = pathOfKey.find(key);
      detail << "key 0x" << std::hex << static_cast<uint32_t>(key) << std::dec << " owner "
             << ds.sem_perm.uid << " creator " << ds.sem_perm.cuid << " ("
             << (path == pathOfKey.end() ? std::string("used by a process of the run")
                                         : path->second)
             << ")";
      // Each semaphore's value and the process that changed it last: a count
      // at 0 with its last changer gone is a user that ended without leaving.
      detail << " values";
      for (unsigned long i = 0; i < ds.sem_nsems; ++i) {
        detail << (i == 0 ? " " : "/") << ::semctl(id, static_cast<int>(i), GETVAL);
      }
      detail << " last pids";
      for (unsigned long i = 0; i < ds.sem_nsems; ++i) {
        detail << (i == 0 ? " " : "/") << ::semctl(id, static_cast<int>(i), GETPID);
      }
    }
    found.setDetails.push_back(detail.str());
  }
  std::sort(found.fifos.begin(), found.fifos.end());
  std::sort(found.sockets.begin(), found.sockets.end());

  ec.clear();
  for (fs::directory_iterator t(root + "/tmp", ec); !ec && t != fs::directory_iterator();
       t.increment(ec)) {
    struct stat st;
    if (::lstat(t->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      found.tempFolders.push_back(t->path().string());
  }
  std::sort(found.tempFolders.begin(), found.tempFolders.end());
  return found;
}

bool RootLeftovers::empty() const {
  return semaphoreSets.empty() && fifos.empty() && sockets.empty() && processes.empty() &&
         tempFolders.empty();
}

}  // namespace zztestbed
