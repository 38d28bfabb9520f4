// The helper daemon with the processes it starts and asks: root's own copy of
// what it runs, pkcheck's answers, its socket and its program.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FdGuard.h"
#include "platform/FolderListing.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperStaging.h"
#include "platform/HelperToolSocket.h"
#include "platform/ProcessSpawner.h"
#include "platform/ToolRunner.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace zzplatform {
namespace {

// A signed bundle where its caller can write, as an installer on a disk
// image is, and the trust that accepts it.
class StagedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.path();
    peer_.pid = ::getpid();
    peer_.uid = ::getuid();
    settings_.stagingFolder = folder_ + "/staging";
    ASSERT_EQ(PrepareStagingFolder(settings_.stagingFolder), 0);
    bundle_ = folder_ + "/Volume/Install.app";
    program_ = bundle_ + "/Contents/MacOS/Install";
    config_ = bundle_ + "/Contents/Resources/config.xml";
    std::filesystem::create_directories(bundle_ + "/Contents/MacOS");
    std::filesystem::create_directories(bundle_ + "/Contents/Resources");
    write(program_, "the maker's program", 0755);
    write(config_, "<config>the maker's</config>", 0644);
    std::string error;
    ASSERT_TRUE(zztestbed::SignCode(bundle_, zztestbed::MakerSigningIdentity(), &error)) << error;
    settings_.allowAll = true;
    settings_.utilityPath = program_;
    // A started program: a child that ends at once, or waits to be killed.
    ops_.start = [this](int fd, const std::vector<std::string>& argv,
                        const std::vector<std::string>&, pid_t* pid) {
      started_ = argv;
      ranBytes_ = readAll(fd);
      ranConfig_ = read(argv[0].substr(0, argv[0].rfind("/MacOS/")) + "/Resources/config.xml");
      stagedWhileRunning_ = std::filesystem::exists(argv[0]);
      *pid = ::fork();
      if (*pid == 0) {
        if (childWaits_) ::pause();
        ::_exit(7);
      }
      return *pid > 0 ? 0 : errno;
    };
  }

  static void write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(out.size()))) > 0;) {
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  std::string request(bool wait, const std::string& dependencies = "") {
    return "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
           "<cmdArg>--pipename=p</cmdArg></cmdArgs><processPath>" + program_ +
           "</processPath><waitForFinish>" + (wait ? "true" : "false") + "</waitForFinish>" +
           dependencies + "</actionArgs></action>";
  }
  std::vector<std::string> stagingItems() {
    std::vector<std::string> names;
    EXPECT_EQ(ListFolderNames(settings_.stagingFolder, &names), 0);
    return names;
  }

  zztestbed::TempFolder temp_;
  std::string folder_;
  HelperPeer peer_;
  HelperDaemonSettings settings_;
  HelperDaemonOps ops_;
  std::vector<std::string> started_;
  zztestbed::ScopedEnv anchors_{
      "ZADARIZIZO_CODESIGN_ANCHORS", (zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem").c_str()};
  zztestbed::ScopedEnv maker_{"ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co"};
  std::string bundle_, program_, config_;
  std::string ranBytes_, ranConfig_;
  bool stagedWhileRunning_ = false;
  bool childWaits_ = false;
};

// The caller rewrites its program and its configuration in place the moment
// the daemon has checked them: what root runs and reads is still what was
// checked, and its copy goes once the program has ended.
TEST_F(StagedRunTest, ARewriteAfterTheCheckReachesNothingRootRuns) {
  ops_.checked = [this](const std::string&) {
    write(program_, "#!/bin/sh\nid\n", 0755);
    write(config_, "<config>the caller's</config>", 0644);
  };
  HelperRequestOutcome o = HandleHelperRequest(request(false), peer_, settings_, ops_);
  ASSERT_EQ(o.answer.rfind("<output><result>Success</result><retCode>", 0), 0u)
      << o.answer << " " << o.reason;
  EXPECT_EQ(ranBytes_, "the maker's program");
  EXPECT_EQ(ranConfig_, "<config>the maker's</config>");
  ASSERT_EQ(started_.size(), 3u);
  EXPECT_EQ(started_[0].rfind(settings_.stagingFolder + "/", 0), 0u) << started_[0];
  EXPECT_EQ(started_[1], "--pipename=p");
  EXPECT_EQ(started_[2], "--sourcePath=" + folder_ + "/Volume");
  EXPECT_TRUE(stagedWhileRunning_);
  FinishHelperRequest(&o);
  EXPECT_TRUE(stagingItems().empty());
}

// Whether or not the caller waits for the program, a caller that has gone
// by the time it runs gets nothing run for it.
TEST_F(StagedRunTest, ACallerThatEndedGetsNothingRun) {
  for (bool wait : {false, true}) {
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      ::pause();
      ::_exit(0);
    }
    HelperPeer peer{caller, ::getuid()};
    ops_.checked = [caller](const std::string&) {
      ::kill(caller, SIGKILL);
      int status = 0;
      ::waitpid(caller, &status, 0);
    };
    childWaits_ = true;
    pid_t program = -1;
    auto start = ops_.start;
    ops_.start = [&](int fd, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, pid_t* pid) {
      const int status = start(fd, argv, env, pid);
      program = *pid;
      return status;
    };
    const HelperRequestOutcome o = HandleHelperRequest(request(wait), peer, settings_, ops_);
    ops_.start = start;
    EXPECT_EQ(o.answer, "<output><result>Fail</result></output>") << wait;
    EXPECT_EQ(o.reason, "the caller ended before the program ran");
    // Killed and reaped already.
    ASSERT_GT(program, 0);
    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(stagingItems().empty());
  }
}

TEST_F(StagedRunTest, WaitingAnswersTheExitStatusAndRemovesTheCopy) {
  const HelperRequestOutcome o = HandleHelperRequest(request(true), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Success</result><retCode>7</retCode></output>") << o.reason;
  EXPECT_TRUE(stagingItems().empty());
}

// What the daemon copies for a caller: regular files only, reached without a
// link, within one size limit for the request; nothing of a refused request
// is left behind.
TEST_F(StagedRunTest, DependenciesAreBoundedRegularFilesRemovedAfterUse) {
  write(folder_ + "/lib.dylib", "library", 0644);
  ASSERT_EQ(::mkfifo((folder_ + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((folder_ + "/lib.dylib").c_str(), (folder_ + "/link").c_str()), 0);
  auto dependency = [this](const std::string& source, const std::string& destination) {
    return "<dependencies><file><source>" + folder_ + "/" + source +
           "</source><destination>" + destination + "</destination></file></dependencies>";
  };
  uint64_t bundleBytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle_)) {
    if (entry.is_regular_file()) bundleBytes += entry.file_size();
  }
  struct Case {
    const char* source;
    const char* destination;
    uint64_t limit;
    const char* reason;
  } cases[] = {
      {"fifo", "resources", 1 << 20, "dependency source is not a regular file"},
      {"link", "resources", 1 << 20, "dependency source is not a regular file"},
      {"Volume", "resources", 1 << 20, "dependency source is not a regular file"},
      {"lib.dylib", "../up", 1 << 20, "dependency paths refused"},
      // The library's 7 bytes do not fit after the bundle's; nor the bundle itself.
      {"lib.dylib", "resources", bundleBytes + 6, "the copies are over the staging limit"},
      {"lib.dylib", "resources", bundleBytes - 1, "the copies are over the staging limit"},
  };
  for (const Case& c : cases) {
    settings_.stagingLimit = c.limit;
    const HelperRequestOutcome o =
        HandleHelperRequest(request(false, dependency(c.source, c.destination)), peer_, settings_,
                            ops_);
    EXPECT_EQ(o.answer, "<output><result>Refused</result></output>") << c.source;
    EXPECT_EQ(o.reason, c.reason) << c.source << " " << c.limit;
    EXPECT_TRUE(stagingItems().empty()) << c.source;
  }

  settings_.stagingLimit = uint64_t{1} << 20;
  std::string staged;
  ops_.checked = [&staged](const std::string& program) { staged = program; };
  HelperRequestOutcome o =
      HandleHelperRequest(request(false, dependency("lib.dylib", "resources")), peer_, settings_, ops_);
  ASSERT_EQ(o.reason, "");
  // Beside the bundle's copy, where the program looks for it.
  const std::string requestFolder = staged.substr(0, staged.find("/Install.app/"));
  EXPECT_EQ(read(requestFolder + "/resources/lib.dylib"), "library");
  struct stat st{};
  ASSERT_EQ(::stat(requestFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FinishHelperRequest(&o);
  EXPECT_TRUE(stagingItems().empty());
}

TEST_F(StagedRunTest, AnUnsignedCopyIsNeverStarted) {
  write(config_, "<config>changed before the copy</config>", 0644);
  const HelperRequestOutcome o = HandleHelperRequest(request(false), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  EXPECT_EQ(o.reason.rfind("signature check failed", 0), 0u) << o.reason;
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(stagingItems().empty());
}

// pkcheck's exit codes as its manual gives them.
TEST_F(StagedRunTest, PkcheckExitCodesAreReadAsDocumented) {
  struct Case {
    int exitCode;
    int authorization;
    const char* answer;
  } cases[] = {
      {1, kHelperNotAuthorized, "<output><result>NotAuthorized</result></output>"},
      {2, kHelperNoAuthenticationAgent, "<output><result>Fail</result></output>"},
      {3, kHelperAuthorizationDismissed, "<output><result>AuthorizationCancelled</result></output>"},
      {127, kHelperAuthorizationFailed, "<output><result>Fail</result></output>"},
  };
  const std::string pkcheck = folder_ + "/pkcheck";
  const std::string args = folder_ + "/pkcheck.args";
  for (const Case& c : cases) {
    std::ofstream(pkcheck) << "#!/bin/sh\necho \"$@\" > '" << args << "'\nexit " << c.exitCode
                           << "\n";
    ::chmod(pkcheck.c_str(), 0755);
    EXPECT_EQ(PolkitAuthorize(pkcheck, peer_), c.authorization) << c.exitCode;
    settings_.pkcheckPath = pkcheck;
    settings_.allowAll = false;
    EXPECT_EQ(HandleHelperRequest(request(false), peer_, settings_, ops_).answer,
              c.answer)
        << c.exitCode;
  }
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind(std::string("--action-id ") + kHelperPolkitAction + " --process " +
                           std::to_string(peer_.pid) + ",",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find("--allow-user-interaction"), std::string::npos);
  EXPECT_TRUE(started_.empty());
}

// A connection that never sends its request holds up nobody else: the next
// caller is answered while it is still waiting (its own deadline far away),
// instead of falling back to pkexec.
TEST(HelperDaemonSocketTest, ASilentCallerStallsNobody) {
  zztestbed::TempFolder folder;
  const std::string path = folder.at("helper.sock");
  FdGuard listener;
  ASSERT_EQ(ListenHelperSocket(path, listener.out()), 0);
  HelperDaemonSettings settings;
  settings.requestTimeoutMs = 10 * 60 * 1000;
  settings.allowAll = true;
  HelperDaemonOps ops;
  std::thread server([&] {
    EXPECT_EQ(ServeHelperSocket(listener.get(), settings, ops, {}), 0);
  });

  FdGuard silent;
  ASSERT_EQ(ConnectHelperTool(path, silent.out()), 0);
  FdGuard next;
  ASSERT_EQ(ConnectHelperTool(path, next.out()), 0);
  ASSERT_EQ(WriteHelperFrame(next.get(), "<action"), kHelperFrameOk);
  std::string answer;
  // Far below the silent caller's deadline; a daemon serving one caller at a
  // time would still be waiting for it.
  EXPECT_EQ(ReadHelperFrame(next.get(), &answer, 60000), kHelperFrameOk);
  EXPECT_EQ(answer, "<output><result>Fail</result></output>");

  silent.reset();
  ::shutdown(listener.get(), SHUT_RDWR);
  server.join();
}

// The daemon's program with every caller allowed (the demo's and the tests'):
// it says so at start and listens nowhere but inside its private root.
TEST(HelperDaemonProgramTest, AnAllowAllDaemonWarnsAndStaysInsideItsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root only";
  zztestbed::TempFolder folder;
  const std::string root = folder.at("root");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  const std::string program = zztestbed::BinaryDir() + "/platform/tools/com.zaruz.ruv.installer.v2";
  std::vector<std::string> sanitizers;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) sanitizers.push_back(std::string(name) + "=" + value);
  }
  auto configure = [&](const std::string& socket) {
    std::string text = "authorizer=allow-all\nsocket=" + socket + "\nenv=ZADARIZIZO_ROOT=" + root +
                       "\n";
    for (const auto& entry : sanitizers) text += "env=" + entry + "\n";
    EXPECT_TRUE(folder.write("helper.conf", text, 0644));
    return "--config=" + folder.at("helper.conf");
  };

  // Outside the root: refused before anything listens.
  ToolResult refused;
  ASSERT_EQ(RunTool({program, configure(folder.at("outside.sock")), "--listen"}, &refused, 60000,
                    &sanitizers),
            kToolRunOk);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find("warning: authorizer=allow-all"), std::string::npos)
      << refused.errors;
  EXPECT_NE(refused.errors.find("listens only inside its private root"), std::string::npos)
      << refused.errors;
  EXPECT_FALSE(std::filesystem::exists(folder.at("outside.sock")));

  // Inside: it listens, and has made its staging folder there, private.
  SpawnRequest request;
  request.path = program;
  request.argv = {program, configure(root + "/run/helper.sock"), "--listen"};
  ASSERT_EQ(::mkdir((root + "/run").c_str(), 0755), 0);
  SpawnResult daemon;
  ASSERT_EQ(SpawnProgram(request, &daemon), kSpawnOk);
  EXPECT_TRUE(zztestbed::eventually([&] { return std::filesystem::exists(root + "/run/helper.sock"); }));
  EXPECT_TRUE(IsPrivateStagingFolder(
      root + "/Library/PrivilegedHelperTools/com.zaruz.ruv.installer.v2.staging"));
  ::kill(daemon.pid, SIGTERM);
  int status = 0;
  WaitForProgram(daemon.pid, &status);
}

}  // namespace
}  // namespace zzplatform
