// The helper daemon's decisions on requests and its configuration file.

#include "platform/HelperDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/FolderListing.h"
#include "platform/HelperStaging.h"
#include "testbed/CodeSigner.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TestPaths.h"

namespace zzplatform {
namespace {

class HelperDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zz-helper-daemon-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    peer_.pid = ::getpid();
    peer_.uid = ::getuid();
    settings_.stagingFolder = folder_ + "/staging";
    ASSERT_EQ(PrepareStagingFolder(settings_.stagingFolder), 0);
    ops_.start = [this](int, const std::vector<std::string>& argv, const std::vector<std::string>&,
                        pid_t* pid) {
      started_ = argv;
      *pid = 4242;
      return 0;
    };
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  std::string request(const std::string& path, const std::string& type = "createProcess") {
    return "<action><actionType>" + type + "</actionType><actionArgs><cmdArgs><cmdArg>--pid=1</cmdArg>"
           "</cmdArgs><processPath>" + path + "</processPath><waitForFinish>false</waitForFinish>"
           "</actionArgs></action>";
  }

  std::string writeConfig(const std::string& text, mode_t mode) {
    const std::string path = folder_ + "/helper.conf";
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string folder_;
  HelperPeer peer_;
  HelperDaemonSettings settings_;
  HelperDaemonOps ops_;
  std::vector<std::string> started_;
};

TEST_F(HelperDaemonTest, TheAuthoriserDecidesFirst) {
  struct Case {
    int authorization;
    const char* answer;
  } cases[] = {
      {kHelperNotAuthorized, "<output><result>NotAuthorized</result></output>"},
      {kHelperAuthorizationDismissed, "<output><result>AuthorizationCancelled</result></output>"},
      {kHelperAuthorizationFailed, "<output><result>Fail</result></output>"},
  };
  for (const Case& c : cases) {
    ops_.authorize = [&c](const HelperPeer&) { return c.authorization; };
    EXPECT_EQ(HandleHelperRequest(request("/proc/self/exe"), peer_, settings_, ops_).answer,
              c.answer);
  }
  EXPECT_TRUE(started_.empty());
}

TEST_F(HelperDaemonTest, OnlyTheCallersOwnSignedExecutableIsStarted) {
  settings_.allowAll = true;
  // Another program than the caller's.
  HelperRequestOutcome o = HandleHelperRequest(request("/bin/sh"), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  EXPECT_EQ(o.reason, "not the caller's executable nor the utility");
  // The caller's own, but not signed.
  std::string self(4096, '\0');
  self.resize(static_cast<size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
  o = HandleHelperRequest(request(self), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  EXPECT_EQ(o.reason.rfind("signature check failed", 0), 0u) << o.reason;
  // The installed utility is allowed by path, and still checked.
  settings_.utilityPath = "/bin/sh";
  o = HandleHelperRequest(request("/bin/sh"), peer_, settings_, ops_);
  EXPECT_EQ(o.reason.rfind("signature check failed", 0), 0u) << o.reason;
  EXPECT_TRUE(started_.empty());
}

TEST_F(HelperDaemonTest, MalformedRequestsAreNotCarriedOut) {
  settings_.allowAll = true;
  EXPECT_EQ(HandleHelperRequest("<action", peer_, settings_, ops_).answer,
            "<output><result>Fail</result></output>");
  EXPECT_EQ(HandleHelperRequest(request("/bin/sh", "deleteFiles"), peer_, settings_, ops_).answer,
            "<output><result>Refused</result></output>");
  EXPECT_EQ(HandleHelperRequest(request("bin/sh"), peer_, settings_, ops_).reason,
            "no absolute path");
  const std::string withOption =
      "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
      "<cmdArg>--pipename=p</cmdArg><cmdArg>--mode=silent</cmdArg></cmdArgs>"
      "<processPath>/proc/self/exe</processPath></actionArgs></action>";
  EXPECT_EQ(HandleHelperRequest(withOption, peer_, settings_, ops_).reason,
            "argument not allowed: --mode=silent");
  EXPECT_EQ(HandleHelperRequest("<!DOCTYPE a [<!ENTITY x \"y\">]><action/>", peer_, settings_,
                                ops_)
                .answer,
            "<output><result>Fail</result></output>");
}

TEST_F(HelperDaemonTest, ConfigurationIsReadFromARootOnlyFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a root-owned file";
  HelperDaemonSettings s;
  std::string error;
  const std::string path = writeConfig(
      "# helper\nsocket=/run/x.sock\nauthorizer=allow-all\nutility=/u\nstaging=/s\n"
      "stagingLimit=1048576\nenv=ZADARIZIZO_ROOT=/r\nenv=A=b=c\n",
      0644);
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error), 0) << error;
  EXPECT_EQ(s.socketPath, "/run/x.sock");
  EXPECT_TRUE(s.allowAll);
  EXPECT_EQ(s.utilityPath, "/u");
  EXPECT_EQ(s.stagingFolder, "/s");
  EXPECT_EQ(s.stagingLimit, 1048576u);
  EXPECT_EQ(s.environment, (std::vector<std::string>{"ZADARIZIZO_ROOT=/r", "A=b=c",
                                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));

  writeConfig("authorizer=allow-all\n", 0664);
  EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EPERM);
  writeConfig("authorizer=allow-all\n", 0644);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EPERM);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  const std::string link = folder_ + "/link.conf";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_NE(LoadHelperDaemonSettings(link, &s, &error), 0);
  for (const char* bad : {"authorizer=maybe\n", "colour=blue\n", "env=novalue\n", "junk\n",
                          "stagingLimit=-1\n", "stagingLimit=12k\n", "stagingLimit=0\n"}) {
    writeConfig(bad, 0644);
    EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EINVAL) << bad;
  }
}

// A signed bundle where its caller can write, as an installer on a disk
// image is, and the trust that accepts it.
class StagedRunTest : public HelperDaemonTest {
 protected:
  void SetUp() override {
    HelperDaemonTest::SetUp();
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

TEST_F(HelperDaemonTest, TheStagingFolderIsMadePrivateAndEmptiedAtStart) {
  const std::string staging = folder_ + "/fresh/staging";
  ASSERT_EQ(PrepareStagingFolder(staging), 0);
  std::filesystem::create_directories(staging + "/123-abc/Install.app");
  ASSERT_EQ(::symlink("/etc", (staging + "/123-abc/etc").c_str()), 0);
  ASSERT_EQ(::chmod(staging.c_str(), 0755), 0);
  ASSERT_EQ(PrepareStagingFolder(staging), 0);
  std::vector<std::string> names;
  ASSERT_EQ(ListFolderNames(staging, &names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
  EXPECT_TRUE(IsPrivateStagingFolder(staging));
  struct stat st{};
  ASSERT_EQ(::stat(staging.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place is never followed.
  const std::string link = folder_ + "/linked";
  ASSERT_EQ(::symlink(staging.c_str(), link.c_str()), 0);
  EXPECT_EQ(PrepareStagingFolder(link), ENOTDIR);
  EXPECT_FALSE(IsPrivateStagingFolder(link));
}

// pkcheck's exit codes as its manual gives them.
TEST_F(HelperDaemonTest, PkcheckExitCodesAreReadAsDocumented) {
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
    EXPECT_EQ(HandleHelperRequest(request("/proc/self/exe"), peer_, settings_, ops_).answer,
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

TEST_F(HelperDaemonTest, AnAllowAllDaemonListensOnlyInsideItsPrivateRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private root belongs to root";
  const std::string root = folder_ + "/root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  std::string error;
  // The polkit authoriser listens wherever it is told.
  EXPECT_EQ(CheckHelperListenPlace(settings_, "/run/x.sock", &error), 0);
  settings_.allowAll = true;
  EXPECT_EQ(CheckHelperListenPlace(settings_, root + "/run/x.sock", &error), EPERM);
  EXPECT_NE(error.find("private root"), std::string::npos) << error;
  settings_.environment = {"ZADARIZIZO_ROOT=/"};
  EXPECT_EQ(CheckHelperListenPlace(settings_, "/run/x.sock", &error), EPERM);
  settings_.environment = {"ZADARIZIZO_ROOT=" + root};
  EXPECT_EQ(CheckHelperListenPlace(settings_, root + "/run/x.sock", &error), 0) << error;
  for (const std::string& outside :
       {std::string("/run/x.sock"), root + "/../x.sock", root + "x/run/x.sock", std::string("")}) {
    EXPECT_EQ(CheckHelperListenPlace(settings_, outside, &error), EPERM) << outside;
  }
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  EXPECT_EQ(CheckHelperListenPlace(settings_, root + "/run/x.sock", &error), EPERM);
}

TEST(HelperPolkitPolicyTest, DefinesTheActionForAdministrators) {
  const std::string policy = HelperPolkitPolicy();
  EXPECT_NE(policy.find(std::string("<action id=\"") + kHelperPolkitAction + "\">"),
            std::string::npos);
  EXPECT_NE(policy.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
}

}  // namespace
}  // namespace zzplatform
