#include "client/platform/SecretServiceKeychain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/platform/DataStorage.h"
#include "client/platform/SecretService.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/ItemStore.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"

extern char** environ;

namespace {

using namespace zaruz::ruvodi::internal;

// A session bus of its own (dbus-run-session) in private folders. It first
// runs without a Secret Service; Start() then runs a gnome-keyring-daemon on
// it whose fresh login keyring is unlocked with a test password. Closing the
// script's input ends the keyring, the script and the bus.
constexpr char kKeyringSessionScript[] = R"(
echo "$DBUS_SESSION_BUS_ADDRESS"
read -r _ || exit 0
printf '%s' "$ZZ_TEST_KEYRING_PASSWORD" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill $keyring 2>/dev/null; wait $keyring 2>/dev/null' EXIT
gdbus wait --session --timeout 30 org.freedesktop.secrets || exit 3
echo ready
read -r _ || true
)";

class KeyringSession {
 public:
  KeyringSession() {
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
      std::filesystem::create_directories(folder_.at(sub));
    std::vector<std::string> env = {
        "HOME=" + folder_.at("home"),         "XDG_DATA_HOME=" + folder_.at("data"),
        "XDG_CONFIG_HOME=" + folder_.at("config"), "XDG_CACHE_HOME=" + folder_.at("cache"),
        "XDG_RUNTIME_DIR=" + folder_.at("runtime"), "ZZ_TEST_KEYRING_PASSWORD=keyring-test-password",
        std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-run-session", "--", "sh", "-c", kKeyringSessionScript, nullptr};
    int rc = posix_spawnp(&pid_, "dbus-run-session", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    address_ = readLine();
  }
  ~KeyringSession() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The bus address; "" when the bus did not start.
  const std::string& address() const { return address_; }
  // Starts the keyring; false when it did not come up.
  bool Start() { return !address_.empty() && ::write(input_, "\n", 1) == 1 && readLine() == "ready"; }

 private:
  // One line of the script's output; "" at its end. Bounded by the script's
  // own wait, with a wide margin should the bus itself hang.
  std::string readLine() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1 || ::read(output_, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
  }

  zztestbed::TempFolder folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string address_;
};

class SecretServiceKeychainThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (session_->address().empty())
      GTEST_SKIP() << "dbus-run-session could not start a session bus (is dbus-daemon installed?)";
    StorageManager::ClearProxyCredentialsCache();
  }

  // What the user's item store holds under the names; "<errno N>" when not.
  static std::string InItemStore(const std::string& service, const std::string& account) {
    std::unique_ptr<zzplatform::ItemStore> store;
    int rc = zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store);
    std::string data;
    if (rc == 0) rc = store->Find(service, account, &data);
    return rc == 0 ? data : "<errno " + std::to_string(rc) + ">";
  }
  // What the keyring on the session bus holds; "<errno N>" when not.
  static std::string InKeyring(const std::string& service, const std::string& account) {
    std::unique_ptr<SecretServiceConnection> connection;
    int rc = SecretServiceConnection::Open(&connection);
    std::string data;
    if (rc == 0) rc = connection->Find(service, account, &data);
    return rc == 0 ? data : "<errno " + std::to_string(rc) + ">";
  }

  static int PutInItemStore(const std::string& service, const std::string& account,
                            const std::string& data) {
    std::unique_ptr<zzplatform::ItemStore> store;
    int rc = zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store);
    if (rc == 0) rc = store->Create(service, account, data);
    return rc;
  }
  static int PutInKeyring(const std::string& service, const std::string& account,
                          const std::string& data) {
    std::unique_ptr<SecretServiceConnection> connection;
    int rc = SecretServiceConnection::Open(&connection);
    if (rc == 0) rc = connection->Store(service, account, data);
    return rc;
  }

  zztest::LogRoot root_;
  zztestbed::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
  std::unique_ptr<KeyringSession> session_ = std::make_unique<KeyringSession>();
};

TEST_F(SecretServiceKeychainThreadsTest, TheItemStoreServesWhenNoKeyringAnswers) {
  zztestbed::TempFolder sockets;
  // A socket that takes connections and never says a word.
  int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::string silentPath = sockets.at("silent");
  ASSERT_LT(silentPath.size(), sizeof(where.sun_path));
  silentPath.copy(where.sun_path, silentPath.size());
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
  ASSERT_EQ(listen(silent, 8), 0);

  // The silent bus is given a short deadline here; the storage after it
  // finds it remembered as silent and does not wait again.
  struct Case {
    const char* what;
    std::string address;
    int open;
    int timeoutMs;
  };
  const int kDefault = SecretServiceConnection::kOpenTimeoutMs;
  const Case cases[] = {
      {"no session bus", "", ENOENT, kDefault},
      {"nobody at the address", "unix:path=" + sockets.at("none"), ENOENT, kDefault},
      {"a bus without a Secret Service", session_->address(), ENOENT, kDefault},
      {"a bus that never answers", "unix:path=" + silentPath, ETIMEDOUT, 300},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address.empty() ? nullptr : c.address.c_str());
    std::unique_ptr<SecretServiceConnection> connection;
    EXPECT_EQ(SecretServiceConnection::Open(&connection, c.timeoutMs), c.open);
    EXPECT_FALSE(SecretServiceKeychain::UsesDesktopKeyring());
    const std::string token = "device-token-" + std::to_string(++n);
    StorageManager manager(5, false);
    ASSERT_EQ(manager.SaveUserProfile(token), 0);
    EXPECT_EQ(InItemStore("Zaruz User Info", "User DT"), token);
    std::string read;
    ASSERT_EQ(manager.GetUserProfile(read), 0);
    EXPECT_EQ(read, token);
  }
  close(silent);
}

TEST_F(SecretServiceKeychainThreadsTest, ItemsLiveInTheDesktopKeyringWhileItAnswers) {
  // A sign-in kept in the item store before there was a keyring.
  StorageManager manager(5, false);
  {
    zztestbed::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ASSERT_EQ(manager.SaveUserProfile("earlier-token"), 0);
  }
  if (!session_->Start())
    GTEST_SKIP() << "gnome-keyring-daemon did not come up on the test's session bus "
                    "(is gnome-keyring installed? scripts/deps.sh installs it)";
  zztestbed::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str());
  ASSERT_TRUE(SecretServiceKeychain::UsesDesktopKeyring());

  // It moves into the keyring on its first read.
  std::string read;
  ASSERT_EQ(manager.GetUserProfile(read), 0);
  EXPECT_EQ(read, "earlier-token");
  EXPECT_EQ(InKeyring("Zaruz User Info", "User DT"), "earlier-token");
  EXPECT_EQ(InItemStore("Zaruz User Info", "User DT"), "<errno " + std::to_string(ENOENT) + ">");

  // Through the storage manager's own keychain: the principal is in the
  // keyring, and nothing new reaches the item store.
  const std::string token = "eyJhbGciOi.keyring-token";
  ASSERT_EQ(manager.SaveUserProfile(token), 0);
  EXPECT_EQ(InKeyring("Zaruz User Info", "User DT"), token);
  EXPECT_EQ(InItemStore("Zaruz User Info", "User DT"), "<errno " + std::to_string(ENOENT) + ">");
  ASSERT_EQ(manager.GetUserProfile(read), 0);
  EXPECT_EQ(read, token);
  ASSERT_EQ(manager.SaveProxyCredentials("proxy-user", "proxy-secret", true), 0);
  StorageManager::ClearProxyCredentialsCache();
  std::string user, password;
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(password, "proxy-secret");

  // Binary data, attributes, replacement and deletion keep the storage's rules.
  DataStorage storage(std::make_shared<SecretServiceKeychain>());
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  QueryPairs attributes{{"a", "b c"}};
  ASSERT_EQ(storage.SaveToUserStorage("Res", "Key", bytes, &attributes), 0);
  QueryPairs readAttributes;
  ASSERT_EQ(storage.GetFromUserStorage("Res", "Key", read, &readAttributes), 0);
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(readAttributes, (QueryPairs{{"a", "b+c"}}));
  ASSERT_EQ(storage.SaveToUserStorage("Res", "Key", "second", nullptr), 0);
  ASSERT_EQ(storage.GetFromUserStorage("Res", "Key", read, nullptr), 0);
  EXPECT_EQ(read, "second");
  EXPECT_EQ(storage.DeleteFromUserStorage("Res", "Key"), 0);
  EXPECT_EQ(storage.GetFromUserStorage("Res", "Key", read, nullptr), 8);
  EXPECT_EQ(InKeyring("Res", "Key{|}ATTRIBUTES"), "<errno " + std::to_string(ENOENT) + ">");
  EXPECT_EQ(storage.DeleteFromUserStorage("Res", "Key"), 8);
  // Names the bus cannot carry are refused, not mangled.
  EXPECT_EQ(storage.SaveToUserStorage(std::string("Res\0name", 8), "Key", "x", nullptr), 5);
  EXPECT_EQ(storage.SaveToUserStorage("Res", "K\xff", "x", nullptr), 5);

  // The device store stays root's item store, whatever the session offers.
  if (geteuid() == 0) {
    ASSERT_EQ(storage.SaveToDeviceStorage("Dev", "Key", "device", nullptr), 0);
    EXPECT_EQ(InKeyring("Dev", "Key"), "<errno " + std::to_string(ENOENT) + ">");
  }
}

// A sign-out reaches the device token wherever the library kept it: in the
// keyring and in the item store, whether or not the keyring answers at the
// moment, and no later read brings it back.
TEST_F(SecretServiceKeychainThreadsTest, ASignOutReachesEveryStore) {
  if (!session_->Start())
    GTEST_SKIP() << "gnome-keyring-daemon did not come up on the test's session bus "
                    "(is gnome-keyring installed? scripts/deps.sh installs it)";
  const std::string service = "Zaruz User Info", account = "User DT";
  const std::string none = "<errno " + std::to_string(ENOENT) + ">";
  const std::string address = session_->address();
  StorageManager manager(5, false);
  std::string read;
  auto withKeyring = [&](const std::function<void()>& step) {
    zztestbed::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    step();
  };
  auto headless = [&](const std::function<void()>& step) {
    zztestbed::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    step();
  };

  // Saved to the keyring: the item store's older copy goes.
  ASSERT_EQ(PutInItemStore(service, account, "older-file-token"), 0);
  withKeyring([&] { ASSERT_EQ(manager.SaveUserProfile("keyring-token"), 0); });
  withKeyring([&] { EXPECT_EQ(InKeyring(service, account), "keyring-token"); });
  EXPECT_EQ(InItemStore(service, account), none);

  // Signed out through the keyring while the item store holds a copy too.
  ASSERT_EQ(PutInItemStore(service, account, "file-token"), 0);
  withKeyring([&] { EXPECT_EQ(manager.RemoveUserProfile(), 0); });
  EXPECT_EQ(InItemStore(service, account), none);
  withKeyring([&] {
    EXPECT_EQ(InKeyring(service, account), none);
    EXPECT_EQ(manager.GetUserProfile(read), 8);
  });

  // Signed out without the keyring, the token in the keyring alone, and in
  // both: the next read through the keyring finds nothing, and the mark the
  // sign-out left is gone with the keyring's copy.
  for (bool alsoInItemStore : {false, true}) {
    SCOPED_TRACE(alsoInItemStore);
    withKeyring([&] { ASSERT_EQ(PutInKeyring(service, account, "kept-token"), 0); });
    if (alsoInItemStore) {
      ASSERT_EQ(PutInItemStore(service, account, "kept-token"), 0);
    }
    headless([&] { manager.RemoveUserProfile(); });
    EXPECT_EQ(InItemStore(service, account), none);
    withKeyring([&] {
      EXPECT_EQ(manager.GetUserProfile(read), 8);
      EXPECT_EQ(InKeyring(service, account), none);
    });
    EXPECT_EQ(InItemStore("com.zaruz.ruvodi.deleted:" + service, account), none);
  }

  // A sign-in without the keyring after such a sign-out is what the keyring
  // serves next, not the token signed out.
  withKeyring([&] { ASSERT_EQ(PutInKeyring(service, account, "signed-out-token"), 0); });
  headless([&] {
    manager.RemoveUserProfile();
    ASSERT_EQ(manager.SaveUserProfile("new-token"), 0);
  });
  withKeyring([&] {
    ASSERT_EQ(manager.GetUserProfile(read), 0);
    EXPECT_EQ(read, "new-token");
    EXPECT_EQ(InKeyring(service, account), "new-token");
  });
  EXPECT_EQ(InItemStore(service, account), none);
}

}  // namespace
