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

  // The paths the installer keys its sets on: its log files, and the root's
  // first two levels with what lies directly in its temporary folder (the
  // system-wide locks' "/tmp", the home folders, the root itself). Only these
  // are asked about: every other path of the root (thousands in a bundle)
  // would only make a neighbouring test's set look like one of this run's.
  std::vector<std::string> keyPaths{root};
  const auto keyOf = [](const struct stat& st) {
    return static_cast<uint32_t>(((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff));
  };
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::string path = it->path().string();
    if (S_ISFIFO(st.st_mode)) found.fifos.push_back(path);
    const std::string parent = it->path().parent_path().string();
    if ((S_ISREG(st.st_mode) && it->path().extension() == ".log") || it.depth() < 2 ||
        parent == root + "/tmp") {
      keyPaths.push_back(path);
    }
  }
  found.semaphoreSets = SemaphoreSetsKeyedOn(keyPaths, since);

  // A path for each key, to tell which file a set is keyed on.
  std::map<uint32_t, std::string> pathOfKey;
  for (const std::string& path : keyPaths) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) pathOfKey.emplace(keyOf(st), path);
  }
  for (int id : found.semaphoreSets) {
    struct semid_ds ds {};
    std::ostringstream detail;
    if (::semctl(id, 0, IPC_STAT, &ds) == 0) {
      const uint32_t key = static_cast<uint32_t>(ds.sem_perm.__key);
      const auto path = pathOfKey.find(key & 0xffffffu);
      detail << "key 0x" << std::hex << key << std::dec << " owner " << ds.sem_perm.uid
             << " creator " << ds.sem_perm.cuid << " ("
             << (path == pathOfKey.end() ? std::string("?") : path->second) << ")";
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

  ec.clear();
  for (fs::directory_iterator t(root + "/tmp", ec); !ec && t != fs::directory_iterator();
       t.increment(ec)) {
    struct stat st;
    if (::lstat(t->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      found.tempFolders.push_back(t->path().string());
  }
  std::sort(found.tempFolders.begin(), found.tempFolders.end());

  const std::map<pid_t, pid_t> parents = ParentsOfAll();
  std::set<pid_t> mine;
  for (pid_t p = ::getpid(); p > 1;) {
    mine.insert(p);
    const auto it2 = parents.find(p);
    if (it2 == parents.end()) break;
    p = it2->second;
  }
  for (const auto& [pid, parent] : parents) {
    (void)parent;
    if (mine.count(pid) || DescendsFrom(pid, excluded, parents)) continue;
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    const std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
    if (UnderRoot(program, root)) found.processes.push_back(std::to_string(pid) + " " + program);
  }
  return found;
}

}  // namespace zztestbed
