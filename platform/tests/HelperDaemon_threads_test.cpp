// The helper daemon with the processes it starts and asks: root's own copy of
// what it runs, pkcheck's answers, its socket and its program.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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
#include "testbed/UnixSockets.h"
#include "testbed/UserNamespace.h"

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
    settings_.allowUid = ::getuid();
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
  static std::string dependency(const std::string& source, const std::string& destination) {
    return "<dependencies><file><source>" + source + "</source><destination>" + destination +
           "</destination></file></dependencies>";
  }
  uint64_t bundleBytes() const {
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle_)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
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

// What the daemon copies for a caller: the installer's library beside its
// bundle and nothing else, a regular file reached without a link, within the
// request's size limit and the staging folder's; nothing of a refused request
// is left behind.
TEST_F(StagedRunTest, OnlyTheInstallersLibraryIsCopiedWithinTheLimits) {
  const std::string resources = folder_ + "/Volume/resources";
  const std::string library = resources + "/ZaruzREZ.dylib";
  std::filesystem::create_directories(resources);
  const uint64_t bundleBytes = this->bundleBytes();
  enum Kind { kFile, kFifo, kLink, kLinkedFolder };
  struct Case {
    Kind kind;
    std::string source;
    std::string destination;
    uint64_t limit;
    const char* reason;
  } cases[] = {
      {kFile, "/etc/shadow", "resources", 1 << 20, "only the installer's library is copied"},
      {kFile, folder_ + "/lib.dylib", "resources", 1 << 20, "only the installer's library is copied"},
      {kFile, library, "Install.app/Contents/Resources", 1 << 20,
       "only the installer's library is copied"},
      {kFile, library, "../up", 1 << 20, "only the installer's library is copied"},
      {kFifo, library, "resources", 1 << 20, "dependency source is not a regular file"},
      {kLink, library, "resources", 1 << 20, "dependency source is not a regular file"},
      {kLinkedFolder, library, "resources", 1 << 20,
       "the library's folder is refused: Too many levels of symbolic links"},
      // The library's 7 bytes do not fit after the bundle's; nor the bundle itself.
      {kFile, library, "resources", bundleBytes + 6, "the copies are over the staging limit"},
      {kFile, library, "resources", bundleBytes - 1, "the copies are over the staging limit"},
  };
  const std::string elsewhere = folder_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  write(elsewhere + "/ZaruzREZ.dylib", "library", 0644);
  for (const Case& c : cases) {
    std::filesystem::remove_all(resources);
    if (c.kind == kLinkedFolder) {
      std::filesystem::create_directory_symlink(elsewhere, resources);
    } else {
      std::filesystem::create_directories(resources);
    }
    if (c.kind == kFile) write(library, "library", 0644);
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(library.c_str(), 0644), 0);
    }
    if (c.kind == kLink) std::filesystem::create_symlink(elsewhere + "/ZaruzREZ.dylib", library);
    settings_.stagingLimit = c.limit;
    const HelperRequestOutcome o = HandleHelperRequest(
        request(false, dependency(c.source, c.destination)), peer_, settings_, ops_);
    EXPECT_EQ(o.answer, "<output><result>Refused</result></output>") << c.source;
    EXPECT_EQ(o.reason, c.reason) << c.source << " " << c.destination << " " << c.limit;
    EXPECT_TRUE(stagingItems().empty()) << c.source;
  }
  std::filesystem::remove_all(resources);
  std::filesystem::create_directories(resources);
  write(library, "library", 0644);

  // The staging folder's total: a second request does not fit beside the
  // first one's copy, and fits again once that copy is gone.
  settings_.stagingLimit = uint64_t{1} << 20;
  StagingPool pool(bundleBytes * 2 - 1);
  ops_.stagingPool = &pool;
  std::string staged;
  ops_.checked = [&staged](const std::string& program) { staged = program; };
  HelperRequestOutcome first = HandleHelperRequest(
      request(false, dependency(folder_ + "/Volume/./resources/ZaruzREZ.dylib", "resources")),
      peer_, settings_, ops_);
  ASSERT_EQ(first.reason, "");
  EXPECT_EQ(pool.InUse(), bundleBytes + 7);
  EXPECT_EQ(HandleHelperRequest(request(false), peer_, settings_, ops_).reason,
            "the copies are over the staging limit");
  // Beside the bundle's copy, where the program looks for it.
  const std::string requestFolder = staged.substr(0, staged.find("/Install.app/"));
  EXPECT_EQ(read(requestFolder + "/resources/ZaruzREZ.dylib"), "library");
  struct stat st{};
  ASSERT_EQ(::stat(requestFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FinishHelperRequest(&first);
  EXPECT_EQ(pool.InUse(), 0u);
  EXPECT_TRUE(stagingItems().empty());
  HelperRequestOutcome second = HandleHelperRequest(request(false), peer_, settings_, ops_);
  EXPECT_EQ(second.reason, "");
  FinishHelperRequest(&second);
  EXPECT_EQ(pool.InUse(), 0u);
}

// The library's signature goes with it where the caller's folder has one,
// under the library's rules: a regular file reached without a link, counted
// against the request's limit and the staging folder's. Without one the
// library alone is copied (the program's own check then refuses it).
TEST_F(StagedRunTest, TheLibrarysSignatureIsCopiedWithItUnderTheSameRules) {
  const std::string resources = folder_ + "/Volume/resources";
  const std::string library = resources + "/ZaruzREZ.dylib";
  const std::string signature = library + ".sig";
  const std::string elsewhere = folder_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  write(elsewhere + "/ZaruzREZ.dylib.sig", "signature", 0644);
  const uint64_t bundleBytes = this->bundleBytes();
  const uint64_t libraryBytes = 7, signatureBytes = 9;
  const uint64_t all = bundleBytes + libraryBytes + signatureBytes;
  constexpr uint64_t kPlenty = uint64_t{1} << 20;
  enum Kind { kNone, kFile, kLink, kFifo, kFolder };
  struct Case {
    const char* name;
    Kind kind;
    uint64_t limit;      // the request's
    uint64_t poolLimit;  // the staging folder's, for every request
    const char* reason;  // "" when started
  } cases[] = {
      {"with a signature", kFile, kPlenty, kPlenty, ""},
      {"without a signature", kNone, kPlenty, kPlenty, ""},
      {"a link in its place", kLink, kPlenty, kPlenty, "dependency signature is not a regular file"},
      {"a FIFO in its place", kFifo, kPlenty, kPlenty, "dependency signature is not a regular file"},
      {"a folder in its place", kFolder, kPlenty, kPlenty,
       "dependency signature is not a regular file"},
      // The signature's bytes count in both limits: one byte short of all
      // three copies is refused.
      {"over the request's limit", kFile, all - 1, kPlenty, "the copies are over the staging limit"},
      {"exactly at the request's limit", kFile, all, kPlenty, ""},
      {"over the staging folder's limit", kFile, kPlenty, all - 1,
       "the copies are over the staging limit"},
      {"exactly at the staging folder's limit", kFile, kPlenty, all, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(resources);
    std::filesystem::create_directories(resources);
    write(library, "library", 0644);
    if (c.kind == kFile) write(signature, "signature", 0644);
    if (c.kind == kLink) {
      std::filesystem::create_symlink(elsewhere + "/ZaruzREZ.dylib.sig", signature);
    }
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(signature.c_str(), 0644), 0);
    }
    if (c.kind == kFolder) std::filesystem::create_directories(signature);
    settings_.stagingLimit = c.limit;
    StagingPool pool(c.poolLimit);
    ops_.stagingPool = &pool;
    std::string staged;
    ops_.checked = [&staged](const std::string& program) { staged = program; };
    HelperRequestOutcome o =
        HandleHelperRequest(request(false, dependency(library, "resources")), peer_, settings_, ops_);
    EXPECT_EQ(o.reason, c.reason);
    if (*c.reason != '\0') {
      EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
      EXPECT_EQ(pool.InUse(), 0u);
      EXPECT_TRUE(stagingItems().empty());
      continue;
    }
    ASSERT_EQ(o.answer.rfind("<output><result>Success</result>", 0), 0u) << o.answer;
    const std::string copied =
        staged.substr(0, staged.find("/Install.app/")) + "/resources/ZaruzREZ.dylib";
    EXPECT_EQ(read(copied), "library");
    const bool withSignature = c.kind == kFile;
    EXPECT_EQ(std::filesystem::exists(copied + ".sig"), withSignature);
    if (withSignature) {
      EXPECT_EQ(read(copied + ".sig"), "signature");
    }
    EXPECT_EQ(pool.InUse(), bundleBytes + libraryBytes + (withSignature ? signatureBytes : 0));
    FinishHelperRequest(&o);
    EXPECT_EQ(pool.InUse(), 0u);
    EXPECT_TRUE(stagingItems().empty());
  }
}

TEST_F(StagedRunTest, AnUnsignedCopyIsNeverStarted) {
  write(config_, "<config>changed before the copy</config>", 0644);
  const HelperRequestOutcome o = HandleHelperRequest(request(false), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  EXPECT_EQ(o.reason.rfind("signature check failed", 0), 0u) << o.reason;
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(stagingItems().empty());
}

// A trusted signer that is not the maker is named in the answer's reason as
// its subject, for the log line to quote.
TEST_F(StagedRunTest, ACopySignedByAnotherCompanyIsNeverStarted) {
  std::string error;
  ASSERT_TRUE(zztestbed::SignCode(bundle_, zztestbed::OtherCompanySigningIdentity(), &error))
      << error;
  const HelperRequestOutcome o = HandleHelperRequest(request(false), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  EXPECT_EQ(o.reason, "not signed by the maker");
  EXPECT_EQ(o.reasonSubject, std::optional<std::string>("Testbed Other Software Ltd"));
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
  settings.allowUid = ::getuid();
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
    std::string text = "authorizer=allow-all\nallowUser=root\nsocket=" + socket +
                       "\nenv=ZADARIZIZO_ROOT=" + root + "\n";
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
  // Its configuration, readable by others as written, is root's alone now,
  // and it said so, without a word of what the file holds.
  struct stat config {};
  ASSERT_EQ(::stat(folder.at("helper.conf").c_str(), &config), 0);
  EXPECT_EQ(config.st_mode & 07777, 0600u);
  const std::string narrowed = "the configuration " + folder.at("helper.conf") +
                               " could be read by others: narrowed to mode 0600\n";
  EXPECT_NE(refused.errors.find(narrowed), std::string::npos) << refused.errors;
  EXPECT_EQ(refused.errors.find("allowUser"), std::string::npos) << refused.errors;

  // Inside: it listens, and has made its staging folder there, private.
  SpawnRequest request;
  request.path = program;
  request.argv = {program, configure(root + "/run/helper.sock"), "--listen"};
  ASSERT_EQ(::mkdir((root + "/run").c_str(), 0755), 0);
  SpawnResult daemon;
  ASSERT_EQ(SpawnProgram(request, &daemon), kSpawnOk);
  EXPECT_TRUE(
      zztestbed::eventually([&] { return zztestbed::UnixSocketListens(root + "/run/helper.sock"); }));
  EXPECT_TRUE(IsPrivateStagingFolder(
      root + "/Library/PrivilegedHelperTools/com.zaruz.ruv.installer.v2.staging"));
  // Ended by a signal, it takes the socket it made away with it. The signal
  // goes once the daemon waits for callers: ThreadSanitizer runs a handler
  // at a call of its own choosing, and held a SIGTERM that came between the
  // listening and that wait for good (the daemon went on waiting).
  const std::string syscallFile = "/proc/" + std::to_string(daemon.pid) + "/syscall";
  const std::string waiting = std::to_string(SYS_accept4) + " ";
  EXPECT_TRUE(zztestbed::eventually([&] {
    std::ifstream in(syscallFile);
    std::string line;
    return std::getline(in, line) && line.rfind(waiting, 0) == 0;
  })) << "the daemon never waited for a caller";
  ::kill(daemon.pid, SIGTERM);
  int status = 0;
  const bool ended = zztestbed::eventually(
      [&] { return ::waitpid(daemon.pid, &status, WNOHANG) == daemon.pid; },
      std::chrono::seconds(120));
  if (!ended) {
    ::kill(daemon.pid, SIGKILL);
    WaitForProgram(daemon.pid, &status);
    ADD_FAILURE() << "the daemon went on 120 s after its SIGTERM";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(std::filesystem::exists(root + "/run/helper.sock"));
}


// The daemon's program under a flood of connections from another account:
// idle ones, ones that announce a frame far over the request limit, and ones
// that send part of a frame under it and stop.
class HelperDaemonFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root only";
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no unprivileged account to flood from";
    floodUid_ = nobody->pw_uid;
    floodGid_ = nobody->pw_gid;
    ASSERT_FALSE(folder_.path().empty());
    // The other account must reach the socket.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    root_ = folder_.at("root");
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/run").c_str(), 0755), 0);
    socket_ = root_ + "/run/helper.sock";
  }

  void TearDown() override {
    for (pid_t pid : {flooder_, daemon_}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // Starts the daemon with its stderr in log_, the settings given and at most
  // `descriptors` open files (0: as this process).
  void startDaemon(const std::string& settings, rlim_t descriptors) {
    std::string text = "authorizer=allow-all\nallowUser=root\nsocket=" + socket_ +
                       "\nenv=ZADARIZIZO_ROOT=" + root_ + "\n" + settings;
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        env.push_back(std::string(name) + "=" + value);
        text += "env=" + env.back() + "\n";
      }
    }
    ASSERT_TRUE(folder_.write("helper.conf", text, 0644));
    const std::string program =
        zztestbed::BinaryDir() + "/platform/tools/com.zaruz.ruv.installer.v2";
    const std::vector<std::string> argv = {program, "--config=" + folder_.at("helper.conf"),
                                           "--listen"};
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    log_ = folder_.at("daemon.log");
    FdGuard log(::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_GE(log.get(), 0);
    daemon_ = ::fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      ::dup2(log.get(), 2);
      if (descriptors > 0) {
        const rlimit limit{descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(program.c_str(), args.data(), envp.data());
      ::_exit(127);
    }
    ASSERT_TRUE(zztestbed::eventually([&] { return zztestbed::UnixSocketListens(socket_); }))
        << log_text();
  }

  std::string log_text() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A field of the daemon's /proc status ("Threads", "VmRSS" in kB).
  long daemonStatus(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(daemon_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
  }

  // Opens `count` connections as the other account, in turn idle, announcing
  // 1 MiB and sending nothing more, and announcing 32 KiB and sending 1000
  // bytes of it. Once the daemon has closed all but at most `keep` of them,
  // or when a minute has passed without that (a cap that does not hold), the
  // flooder writes "<open> <closed>\n" on the returned descriptor and holds
  // what is open until that descriptor is closed (or it is killed). With
  // keep < 0 it writes "connected\n" as soon as all are open. `uids` above
  // 0: the account floods from a user namespace of its own with that many
  // uids of the machine (kFloodBase on), connection i from uid i % uids of
  // the range; "no namespace: <error>\n" when it cannot make one.
  static constexpr uid_t kFloodBase = 3200000;
  int flood(int count, int keep, unsigned uids = 0) {
    int report[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return -1;
    flooder_ = ::fork();
    if (flooder_ < 0) return -1;
    if (flooder_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      if (uids > 0) {
        if (const int entered =
                zztestbed::EnterMappedUserNamespace(floodUid_, floodGid_, kFloodBase, uids);
            entered != 0) {
          const std::string line = std::string("no namespace: ") + std::strerror(entered) + "\n";
          (void)!::write(report[1], line.data(), line.size());
          ::_exit(0);
        }
      } else if (::setgroups(0, nullptr) != 0 || ::setgid(floodGid_) != 0 ||
                 ::setuid(floodUid_) != 0) {
        ::_exit(2);
      }
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::vector<pollfd> fds;
      for (int i = 0; i < count; ++i) {
        int fd = -1;
        if (uids > 0 && ::seteuid(static_cast<uid_t>(i) % uids) != 0) ::_exit(5);
        if (ConnectHelperTool(socket_, &fd) != 0) ::_exit(3);
        if (uids > 0 && ::seteuid(0) != 0) ::_exit(5);
        const uint32_t announced = htonl(i % 3 == 1 ? 1u << 20 : 32u << 10);
        if (i % 3 != 0) (void)!::send(fd, &announced, sizeof(announced), MSG_NOSIGNAL);
        if (i % 3 == 2) {
          const std::string part(1000, 'a');
          (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        }
        fds.push_back(pollfd{fd, POLLIN, 0});
      }
      std::string line = "connected\n";
      if (keep >= 0) {
        // Closing over the cap happens as the daemon accepts; the bound only
        // turns a cap that does not hold into counts instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int open = count;
        while (open > keep) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          const int polled = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
          if (polled < 0 && errno != EINTR) ::_exit(4);
          for (auto& p : fds) {
            char byte;
            if (p.fd >= 0 && p.revents != 0 && ::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
              ::close(p.fd);
              p.fd = -1;
              --open;
            }
          }
        }
        line = std::to_string(open) + " " + std::to_string(count - open) + "\n";
      }
      (void)!::write(report[1], line.data(), line.size());
      char byte;
      (void)!::read(hold[0], &byte, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    reportFd_.reset(report[0]);
    return hold[1];
  }

  std::string readReport() {
    std::string text;
    char byte;
    while (::read(reportFd_.get(), &byte, 1) == 1 && byte != '\n') text += byte;
    return text;
  }

  // A request from root (another uid than the flooder's): its answer and how
  // long it took.
  std::string ask(double* ms, const std::string& processPath = "/bin/sh") {
    const auto start = std::chrono::steady_clock::now();
    FdGuard fd;
    std::string answer;
    if (ConnectHelperTool(socket_, fd.out()) != 0) return "not connected";
    WriteHelperFrame(fd.get(),
                     "<action><actionType>createProcess</actionType><actionArgs><processPath>" +
                         processPath + "</processPath></actionArgs></action>");
    if (ReadHelperFrame(fd.get(), &answer, 60000) != kHelperFrameOk) return "no answer";
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    return answer;
  }

  zztestbed::TempFolder folder_;
  std::string root_, socket_, log_;
  uid_t floodUid_ = 0;
  gid_t floodGid_ = 0;
  pid_t daemon_ = -1;
  pid_t flooder_ = -1;
  FdGuard reportFd_;
};

// Several hundred connections from one account hold no more than that
// account's share of the daemon: the rest are closed as they come, the
// daemon's threads and memory stay where the cap puts them, and another
// account is answered while the flood holds.
TEST_F(HelperDaemonFloodTest, OneAccountsFloodLeavesRoomForOthers) {
  // The defaults but for the request time, long enough to outlast the test.
  startDaemon("requestTimeoutMs=600000\n", 0);
  // One request first: the threads a runtime starts with the first thread of
  // the process (a sanitizer's background thread) are then in the baseline.
  double warmUpMs = 0;
  ASSERT_EQ(ask(&warmUpMs), "<output><result>Refused</result></output>");
  const long threadsBefore = daemonStatus("Threads");
  const long rssBefore = daemonStatus("VmRSS");
  constexpr int kConnections = 600;
  constexpr int kPerUser = 8;  // the default maxConnectionsPerUser
  FdGuard hold(flood(kConnections, kPerUser));
  ASSERT_GE(hold.get(), 0);
  const std::string counts = readReport();
  int open = -1, closed = -1;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d", &open, &closed), 2) << counts << log_text();
  EXPECT_LE(open, kPerUser);
  EXPECT_GE(closed, kConnections - kPerUser);

  double ms = 0;
  const std::string answer = ask(&ms);
  EXPECT_EQ(answer, "<output><result>Refused</result></output>");
  const long threads = daemonStatus("Threads");
  const long rss = daemonStatus("VmRSS");
  // The flooder's share and the one request; the memory that 600 announced
  // frames would have taken (hundreds of MiB) is nowhere.
  EXPECT_LE(threads, threadsBefore + kPerUser + 1);
  EXPECT_LT(rss - rssBefore, 64 * 1024) << rss << " kB against " << rssBefore << " kB";
  std::printf("flood: %d connections from uid %u, %d held, %d closed; daemon threads %ld (%ld "
              "before), VmRSS %ld kB (%ld kB before); another uid answered in %.1f ms\n",
              kConnections, static_cast<unsigned>(floodUid_), open, closed, threads,
              threadsBefore, rss, rssBefore, ms);
  EXPECT_NE(log_text().find("too many connections from uid " + std::to_string(floodUid_)),
            std::string::npos)
      << log_text();
  // Said once for the whole flood.
  const std::string text = log_text();
  EXPECT_EQ(text.find("too many connections from uid"),
            text.rfind("too many connections from uid"));
  hold.reset();
  ::waitpid(flooder_, nullptr, 0);
  flooder_ = -1;
  EXPECT_EQ(::waitpid(daemon_, nullptr, WNOHANG), 0) << "the daemon ended";
}

// With the overall cap below the per-account one, the overall cap is what
// stops one account's flood, and it lets callers in again once the flood has
// gone.
TEST_F(HelperDaemonFloodTest, TheOverallCapHoldsBelowThePerAccountCap) {
  startDaemon("requestTimeoutMs=600000\nmaxConnections=4\nmaxConnectionsPerUser=8\n", 0);
  constexpr int kConnections = 40;
  constexpr int kOverall = 4;
  FdGuard hold(flood(kConnections, kOverall));
  ASSERT_GE(hold.get(), 0);
  const std::string counts = readReport();
  int open = -1, closed = -1;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d", &open, &closed), 2) << counts << log_text();
  EXPECT_LE(open, kOverall) << counts << "\n" << log_text();
  EXPECT_GE(closed, kConnections - kOverall) << counts;
  const std::string text = log_text();
  EXPECT_NE(text.find("too many connections (4): closing new ones until some end"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("too many connections from uid"), std::string::npos) << text;
  hold.reset();
  ASSERT_EQ(::waitpid(flooder_, nullptr, 0), flooder_);
  flooder_ = -1;
  // The flood's connections end as their threads see them closed.
  double ms = 0;
  EXPECT_TRUE(zztestbed::eventually(
      [&] { return ask(&ms) == "<output><result>Refused</result></output>"; }))
      << log_text();
}

// A user who owns a range of uids floods from a user namespace of its own,
// each connection from another uid of the range: the connections count as
// that user's, its share is the per-account cap, and another account is
// answered while the flood holds.
TEST_F(HelperDaemonFloodTest, ARangeOfUidsCountsAsTheAccountThatOwnsIt) {
  startDaemon("requestTimeoutMs=600000\n", 0);
  constexpr int kConnections = 200;
  constexpr unsigned kUids = 100;  // more than the overall cap of 64
  constexpr int kPerUser = 8;      // the default maxConnectionsPerUser
  FdGuard hold(flood(kConnections, kPerUser, kUids));
  ASSERT_GE(hold.get(), 0);
  const std::string counts = readReport();
  // EINVAL under ThreadSanitizer, whose runtime gives the forked flooder a
  // thread; PeerAccountTest covers the namespaces in the other builds.
  if (counts.rfind("no namespace", 0) == 0) GTEST_SKIP() << counts;
  int open = -1, closed = -1;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d", &open, &closed), 2) << counts << log_text();
  EXPECT_LE(open, kPerUser) << counts << "\n" << log_text();
  EXPECT_GE(closed, kConnections - kPerUser) << counts;
  double ms = 0;
  EXPECT_EQ(ask(&ms), "<output><result>Refused</result></output>") << log_text();
  const std::string text = log_text();
  EXPECT_NE(text.find("too many connections from uid " + std::to_string(floodUid_) + " "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("too many connections ("), std::string::npos) << text;
}

// What a caller sends reaches the daemon's log spelt out: a path that holds
// a line break and an answer makes no line of its own.
TEST_F(HelperDaemonFloodTest, TheLogSpellsOutWhatACallerSends) {
  startDaemon("", 0);
  double ms = 0;
  ASSERT_EQ(ask(&ms, "/bin/sh\n&lt;output&gt;&lt;result&gt;Success&lt;/result&gt;&lt;/output&gt;"),
            "<output><result>Refused</result></output>");
  // The line is written once the answer has gone out.
  std::string text;
  ASSERT_TRUE(zztestbed::eventually([&] {
    text = log_text();
    return text.find("request for ") != std::string::npos &&
           text.find('\n', text.find("request for ")) != std::string::npos;
  })) << text;
  EXPECT_NE(text.find("request for \"/bin/sh\\n<output><result>Success</result></output>\": "
                      "<output><result>Refused</result></output> | "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n<output>"), std::string::npos) << text;
}

// A request padded past the journal's line (48 KiB by default) would have
// the journal cut the daemon's line into records of their own, the last
// holding the caller's text alone, a forged answer of root's. The daemon's
// line for a 64 KiB argument keeps a kilobyte of it, quoted and marked as
// cut: one line under 4 KiB, and nothing of the forgery.
TEST_F(HelperDaemonFloodTest, AnArgumentPastTheJournalsLineIsCutOnOneLine) {
  startDaemon("maxRequestBytes=131072\n", 0);
  const std::string forged =
      "request for \"/opt/zaruz/Install\": <output><result>Success</result><retCode>1</retCode>"
      "</output>";
  const std::string argument =
      "--mode=" + std::string(64 * 1024 - 7 - forged.size(), 'A') + forged;
  ASSERT_EQ(argument.size(), 64u * 1024);
  std::string inXml;
  for (char c : argument) inXml += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  FdGuard fd;
  ASSERT_EQ(ConnectHelperTool(socket_, fd.out()), 0);
  ASSERT_EQ(WriteHelperFrame(fd.get(),
                             "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
                             "<cmdArg>" + inXml + "</cmdArg></cmdArgs><processPath>/bin/sh"
                             "</processPath></actionArgs></action>"),
            kHelperFrameOk);
  std::string answer;
  ASSERT_EQ(ReadHelperFrame(fd.get(), &answer, 60000), kHelperFrameOk);
  EXPECT_EQ(answer, "<output><result>Refused</result></output>");
  std::string text;
  ASSERT_TRUE(zztestbed::eventually([&] {
    text = log_text();
    return text.find("request for ") != std::string::npos &&
           text.find('\n', text.find("request for ")) != std::string::npos;
  })) << text.size();
  const size_t start = text.find("request for ");
  const std::string line = text.substr(start, text.find('\n', start) - start);
  EXPECT_LT(line.size(), 4096u) << line.size();
  EXPECT_EQ(line, "request for \"/bin/sh\": <output><result>Refused</result></output> | "
                  "argument not allowed: \"--mode=" + std::string(1024 - 7, 'A') +
                  "\"[cut from 65536 bytes]");
  // The one line of the request; the rest of the log is the daemon's own.
  EXPECT_EQ(text.find("request for ", start + 1), std::string::npos);
  EXPECT_EQ(text.find("/opt/zaruz/Install"), std::string::npos);
}

// Out of descriptors, the daemon pauses instead of ending, and serves again
// once the connections that held them are gone.
TEST_F(HelperDaemonFloodTest, RunningOutOfDescriptorsIsAPause) {
  startDaemon("requestTimeoutMs=600000\nmaxConnections=1000\nmaxConnectionsPerUser=1000\n", 64);
  FdGuard hold(flood(200, -1));
  ASSERT_GE(hold.get(), 0);
  // In accept, or in telling the account of a connection it accepted.
  EXPECT_TRUE(zztestbed::eventually([&] {
    return log_text().find(", pausing: Too many open files") != std::string::npos;
  })) << log_text();
  ::kill(flooder_, SIGKILL);
  ::waitpid(flooder_, nullptr, 0);
  flooder_ = -1;
  double ms = 0;
  EXPECT_EQ(ask(&ms), "<output><result>Refused</result></output>") << log_text();
  EXPECT_EQ(::waitpid(daemon_, nullptr, WNOHANG), 0) << "the daemon ended";
}

}  // namespace
}  // namespace zzplatform
