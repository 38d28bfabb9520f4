#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "client/platform/DataStorage.h"
#include "client/platform/FileKeychain.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/ConsoleUser.h"

namespace {

using namespace zaruz::ruvodi::internal;

TEST(FileKeychainThreadsTest, ConcurrentSavesLeaveOneReadableItem) {
  zztest::LogRoot root;
  auto keychain = std::make_shared<FileKeychain>();
  std::atomic<bool> go{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 25; ++i) {
        DataStorage storage(keychain);
        int status = storage.SaveToUserStorage("Res", "Key", "value-" + std::to_string(t), nullptr);
        // A save's look-up and write are not one step: a racing creation
        // fails as a duplicate (1), never half-written.
        if (status != 0 && status != 1) ++unexpected;
      }
    });
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected, 0);
  DataStorage storage(keychain);
  std::string data;
  ASSERT_EQ(storage.GetFromUserStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(data.rfind("value-", 0), 0u);
}

// The system store is root's: another user is refused it before anything is
// made on disk.
TEST(FileKeychainThreadsTest, TheSystemStoreRefusesOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  zzplatform::UserInfo nobody;
  if (!zzplatform::LookupUserByName("nobody", &nobody)) GTEST_SKIP() << "no user 'nobody'";
  zztest::LogRoot root;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0) _exit(2);
    FileKeychain keychain;
    std::unique_ptr<IKeychainApi::Keychain> opened;
    _exit(keychain.CopyDomainDefault(KeychainPreferenceDomain::kSystem, &opened) == kKeychainAccessDenied ? 0
                                                                                                         : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(root.root / "Library/Keychains"));
}

}  // namespace
