// Test helper: takes a system-wide lock in its own process and holds it while
// the test drives it through stdin, one command a line; each answer is a line on
// stdout.
//   zz_core_lock_holder [--uid <uid>] mutex <keyId>
//   zz_core_lock_holder [--uid <uid>] semlock <keyId> <initialValue> <location> <name|-> <lockIndex>
// With --uid (started as root) it first becomes that user, group included, as
// the user's process of an install, or another user, would be.
// At start it tries the lock once and answers "locked" or "busy". Commands:
// "trylock" (locked|busy), "unlock" (unlocked|failed), "wait" (released|failed,
// mutex only). End of input: the lock objects are destroyed normally and the
// program exits 0. Tests kill it to show that the system frees its locks.

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"

namespace {

void Answer(const char* text) {
  std::cout << text << std::endl;
}

int Usage() {
  std::cerr << "usage: zz_core_lock_holder [--uid <uid>] mutex <keyId> | semlock <keyId> "
               "<initialValue> <location> <name|-> <lockIndex>\n";
  return 2;
}

bool BecomeUser(uid_t uid) {
  struct passwd* entry = ::getpwuid(uid);
  gid_t gid = entry ? entry->pw_gid : static_cast<gid_t>(uid);
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
  // Keeps the sanitizers' leak check working after the change of user.
  ::prctl(PR_SET_DUMPABLE, 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--uid") {
    if (!BecomeUser(static_cast<uid_t>(std::atol(argv[2])))) {
      std::perror("zz_core_lock_holder: changing user");
      return 3;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) return Usage();
  std::string kind = argv[1];
  std::unique_ptr<ZevozoUtils::SystemLevelMutex> mutex;
  std::unique_ptr<zevozo::SystemSemaphoreLock> semLock;
  if (kind == "mutex" && argc == 3) {
    mutex = std::make_unique<ZevozoUtils::SystemLevelMutex>(std::atoi(argv[2]));
  } else if (kind == "semlock" && argc == 7) {
    std::string name = argv[5];
    if (name == "-") name.clear();
    semLock = std::make_unique<zevozo::SystemSemaphoreLock>(
        std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), name,
        static_cast<uint16_t>(std::atoi(argv[6])));
  } else {
    return Usage();
  }
  auto tryLock = [&] { return mutex ? mutex->tryLock() : semLock->tryLock(); };
  auto unlock = [&] { return mutex ? mutex->unlock() : semLock->unlock(); };

  Answer(tryLock() ? "locked" : "busy");
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "trylock") {
      Answer(tryLock() ? "locked" : "busy");
    } else if (command == "unlock") {
      Answer(unlock() ? "unlocked" : "failed");
    } else if (command == "wait" && mutex) {
      Answer(mutex->waitUntilReleased() ? "released" : "failed");
    } else {
      Answer("unknown");
    }
  }
  return 0;
}
