// The elevation end to end: an unprivileged parent installer asks the helper
// daemon (root, on a private socket, allowing every caller) to start its
// elevated child, and both talk over their channel. Needs root (to run the
// daemon and to drop to the "nobody" account for the parent).

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/CommBridge.h"
#include "platform/ProcessSpawner.h"
#include "platform/ToolRunner.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/TestPaths.h"
#include "testbed/UnixSockets.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> readReport(const std::string& path) {
  std::map<std::string, std::string> out;
  std::stringstream lines(zztest::TempRoot::read(path));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Sanitizer settings for the programs the test starts.
std::vector<std::string> sanitizerEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

class ElevationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs a root helper daemon";
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no unprivileged account";
    nobodyUid_ = nobody->pw_uid;
    root_.mkdirs("tmp", 01777);
    root_.mkdirs("run", 0755);
    root_.mkdirs("reports", 0777);
    root_.mkdirs("Library/Zadarizizo/CodeSigning");
    fs::copy_file(zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem",
                  root_ / "Library/Zadarizizo/CodeSigning/anchors.pem");
    // The account's home (its logs), under the root.
    const std::string home = root_.mkdirs(std::string(nobody->pw_dir).substr(1), 0755);
    ASSERT_EQ(::chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    // The installer: a signed copy that the account can run.
    host_ = root_.mkdirs("Apps", 0755) + "/ElevationHost";
    fs::copy_file(zztestbed::BinaryDir() + "/app/tests/helpers/zz_elevation_host", host_);
    ::chmod(host_.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(zztestbed::SignCode(host_, zztestbed::MakerSigningIdentity(), &error)) << error;
    ::chmod((host_ + ".sig").c_str(), 0644);
  }

  void TearDown() override {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      int status = 0;
      zzplatform::WaitForProgram(daemon_, &status);
    }
  }

  // The daemon's root-owned configuration: the trust and the root of this
  // test, and its account allowed.
  void startDaemon() {
    // The account the parent runs as is the one the daemon serves.
    std::string config = "authorizer=allow-all\nallowUser=nobody\nenv=ZADARIZIZO_ROOT=" +
                         root_.path() + "\n" +
                         "env=ZADARIZIZO_CODESIGN_MAKER_NAMES=Testbed Signing Co\n";
    for (const auto& entry : sanitizerEnvironment()) config += "env=" + entry + "\n";
    const std::string path = root_.write("helper.conf", config);
    ::chmod(path.c_str(), 0644);
    zzplatform::SpawnRequest request;
    request.path = zztestbed::BinaryDir() + "/platform/tools/com.zaruz.ruv.installer.v2";
    request.argv = {request.path, "--config=" + path, "--listen"};
    zzplatform::SpawnResult result;
    ASSERT_EQ(zzplatform::SpawnProgram(request, &result), zzplatform::kSpawnOk);
    daemon_ = result.pid;
    const std::string socket = root_ / "run/com.zaruz.ruv.installer.v2.sock";
    ASSERT_TRUE(zztestbed::eventually([&] { return zztestbed::UnixSocketListens(socket); }));
  }

  // Runs the parent installer as the unprivileged account.
  zzplatform::ToolResult runParent() {
    std::vector<std::string> env = {"ZADARIZIZO_ROOT=" + root_.path(),
                                    "ZADARIZIZO_CONSOLE_USER=nobody",
                                    "ZZ_ELEVATION_REPORT=" + (root_ / "reports/parent.txt"),
                                    "ZADARIZIZO_TOOL_PKEXEC=" + (root_ / "no-pkexec"),
                                    "PATH=/usr/bin:/bin"};
    for (const auto& entry : sanitizerEnvironment()) env.push_back(entry);
    zzplatform::ToolResult result;
    const std::string uid = std::to_string(nobodyUid_);
    zzplatform::RunTool({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid,
                         "--clear-groups", "--", host_, "--locale=de_DE"},
                        &result, 180000, &env);
    return result;
  }

  zztest::TempRoot root_{false};
  uid_t nobodyUid_ = 0;
  std::string host_;
  pid_t daemon_ = -1;
};

TEST_F(ElevationTest, TheParentStartsItsChildThroughTheHelperAndBothTalk) {
  startDaemon();
  const zzplatform::ToolResult parent = runParent();
  EXPECT_EQ(parent.exitStatus, 0) << parent.errors;

  const auto parentReport = readReport(root_ / "reports/parent.txt");
  EXPECT_EQ(parentReport.at("uid"), std::to_string(nobodyUid_));
  // The child reports once the parent has gone.
  const std::string childPath = root_ / "child-report.txt";
  // The report can be seen before its lines are in: wait for them too.
  auto child = readReport(childPath);
  zztestbed::eventually([&] {
    child = readReport(childPath);
    return child.count("uid") != 0;
  });
  ASSERT_FALSE(child.empty());
  EXPECT_EQ(child.at("uid"), "0");
  EXPECT_EQ(child.at("session"), parentReport.at("session"));
  EXPECT_EQ(child.at("helperChannel"), parentReport.at("helperChannel"));
  EXPECT_EQ(child.at("proxyUser"), "proxy-user");
  EXPECT_EQ(child.at("proxyPasswordIntact"), "yes");
  EXPECT_EQ(child.at("failure"), "-commBridgeIPCFailed");
}

TEST_F(ElevationTest, TheHelperRefusesAnUnsignedParentAndTheLaunchFallsBack) {
  fs::remove(host_ + ".sig");
  startDaemon();
  const zzplatform::ToolResult parent = runParent();
  // No child: the fallback's pkexec is not there either.
  EXPECT_NE(parent.exitStatus, 0);
  EXPECT_FALSE(fs::exists(root_ / "child-report.txt"));
}

TEST_F(ElevationTest, AChildRefusesAParentThatIsNotTheMakers) {
  // The unsigned "parent" is a plain program; the child is started directly.
  zzplatform::SpawnRequest sleeper;
  sleeper.path = "/bin/sleep";
  sleeper.argv = {"sleep", "60"};
  zzplatform::SpawnResult slept;
  ASSERT_EQ(zzplatform::SpawnProgram(sleeper, &slept), zzplatform::kSpawnOk);

  ::setenv("ZADARIZIZO_ROOT", root_.path().c_str(), 1);
  zevozo::CommBridge parentEnd;
  zzplatform::ToolResult result;
  std::thread child([&] {
    std::vector<std::string> env = {"ZADARIZIZO_ROOT=" + root_.path(),
                                    "ZADARIZIZO_CODESIGN_MAKER_NAMES=Testbed Signing Co",
                                    "PATH=/usr/bin:/bin"};
    for (const auto& entry : sanitizerEnvironment()) env.push_back(entry);
    zzplatform::RunTool({host_, "--pipename=refused-parent", "--pid=" + std::to_string(slept.pid)},
                        &result, 120000, &env);
  });
  ASSERT_EQ(parentEnd.initCommBridge(1, "refused-parent", true, 60000), 0);
  zevozo::CBPacket packet;
  int read = 1;
  zztestbed::eventually([&] { return (read = parentEnd.ReadPacket(packet)) != 1; });
  EXPECT_EQ(read, 0);
  EXPECT_EQ(packet.type, 5);
  EXPECT_EQ(packet.data, "InvalidParent");
  parentEnd.closeBridge();
  child.join();
  // Its start failed: it ended before anything of the install ran.
  EXPECT_EQ(result.exitStatus, 4) << result.errors;
  EXPECT_FALSE(fs::exists(root_ / "child-report.txt"));
  ::unsetenv("ZADARIZIZO_ROOT");
  ::kill(slept.pid, SIGKILL);
  int status = 0;
  zzplatform::WaitForProgram(slept.pid, &status);
}

}  // namespace
