#pragma once
// A private root for tests of the system-wide locks: ZADARIZIZO_ROOT points at a
// new temporary folder, so the lock key folder ("/tmp" under it) is a fresh inode
// and its keys are this run's own. freshId() picks key ids whose set does not
// exist yet; every set of a picked id, and every set passed to track(), is
// removed when the fixture ends, whatever the test left behind.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/SysVSemaphore.h"
#include "testbed/TempFolder.h"

namespace zevozo::testing {

class SysVTestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    ASSERT_FALSE(root_.empty());
    ::setenv("ZADARIZIZO_ROOT", root_.c_str(), 1);
    keyFolder_ = sysv::LockKeyFolder(true);
    ASSERT_TRUE(std::filesystem::is_directory(keyFolder_));
  }

  void TearDown() override {
    for (int id : ids_) {
      int semId = ::semget(sysv::KeyFor(keyFolder_, id), 0, 0);
      if (semId != -1) sysv::RemoveSet(semId);
    }
    for (int semId : semIds_) sysv::RemoveSet(semId);
    ::unsetenv("ZADARIZIZO_ROOT");
  }

  // An id whose key (on the key folder) names no set yet. Its high bits are
  // set so that only the low 8 bits can make the key.
  int freshId() {
    static int next = static_cast<int>(::getpid());
    for (int tries = 0; tries < 256; ++tries) {
      int id = 0x5a000000 | (++next & 0xff);
      if (ids_.count(id)) continue;
      if (::semget(sysv::KeyFor(keyFolder_, id), 0, 0) == -1) {
        ids_.insert(id);
        return id;
      }
    }
    ADD_FAILURE() << "no free key id";
    return 0;
  }

  // The id of an existing set for the key folder and id, or -1.
  int existingSet(int id) const { return ::semget(sysv::KeyFor(keyFolder_, id), 0, 0); }

  void track(int semId) {
    if (semId != -1) semIds_.insert(semId);
  }

  zztestbed::TempFolder folder_{"/tmp"};
  std::string root_;
  std::string keyFolder_;
  std::set<int> ids_;
  std::set<int> semIds_;
};

}  // namespace zevozo::testing
