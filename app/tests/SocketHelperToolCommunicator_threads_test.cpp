// The client of the helper daemon against a scripted helper on a private
// socket: the answer table of the child's launch and the exchange's waits.

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testbed/Eventually.h"
#include "app/gateways/SocketHelperToolCommunicator.h"
#include "app/tests/support/FakeGatewayServices.h"
#include "core/XMLParser.h"
#include "platform/FdGuard.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperToolSocket.h"
#include "platform/ToolRunner.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/CodeSigner.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace zzapp {
namespace {

using zztestbed::eventually;

// Runs SocketHelperToolCommunicator over real Unix sockets, processes and files in temporary
// folders. ScriptedHelper plays the daemon, serving one framed request on its own thread, while
// HelperToolTest puts a logging shell script in the place of pkexec, so a test can see which of
// the two ways a launch took. BlessingTest covers the installation instead: it needs root, works
// below a temporary root and replaces systemctl by a script that logs its calls. The logs are read
// through this function, which returns an empty string for a file that cannot be opened, so
// polling may start before the log exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Serves one request: answers `reply` after `delayMs`, and, when `held`,
// only once release() lets it (no answer when reply is empty), then records
// whether the answer could be written.
class ScriptedHelper {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns; the kernel queues the connection until serve() accepts it.
  ScriptedHelper(const std::string& path, std::string reply, int delayMs = 0, bool held = false)
      : reply_(std::move(reply)), delayMs_(delayMs), held_(held) {
    EXPECT_EQ(zzplatform::ListenHelperSocket(path, listener_.out()), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // Releases first, because a held serve() would otherwise keep the join waiting for up to 60
  // seconds. The join also needs serve() to have had its request, so a test must send one to each
  // helper it creates.
  ~ScriptedHelper() {
    release();
    thread_.join();
  }

  // Sets the flag under the lock that the waiting predicate reads it under. Calling it early,
  // twice or on a helper that is not held does no harm.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Joining waits for serve() to end, after which request_ can be read without a lock. The empty
  // thread put in its place keeps thread_ joinable for the destructor and for a second call. A
  // held helper should be released first, or this waits out the hold.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }
  int writeStatus() const { return writeStatus_; }

 private:
  void serve() {
    for (;;) {
      // The guard lives for one turn of the loop, so leaving the turn by continue or return closes
      // the connection.
      zzplatform::FdGuard connection(::accept(listener_.get(), nullptr, nullptr));
      if (connection.get() < 0) return;
      // A connection that only checks that the helper answers sends nothing.
      if (zzplatform::ReadHelperFrame(connection.get(), &request_, 30000) !=
          zzplatform::kHelperFrameOk) {
        // Waits for another connection instead of ending, so that a mere probe does not use up the
        // one request this helper serves.
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
      if (held_) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a release() that came before the wait as well as spurious wake-ups.
        // The limit lets the thread finish even if nobody releases it.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
      }
      // With an empty reply nothing is written and the return below closes the connection, which
      // the client sees as a call broken off after its request was read.
      if (!reply_.empty()) writeStatus_ = zzplatform::WriteHelperFrame(connection.get(), reply_);
      if (!reply_.empty()) {
        // Holds the connection until the client is done with it.
        std::string ignored;
        zzplatform::ReadHelperFrame(connection.get(), &ignored, 30000);
      }
      return;
    }
  }

  zzplatform::FdGuard listener_;
  std::string reply_;
  int delayMs_;
  bool held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  // Written by the serving thread without the mutex, which guards only released_; it may be read
  // only after that thread has been joined, as request() does.
  std::string request_;
  int writeStatus_ = -1;
  std::thread thread_;
};

// A fixed channel name makes the expected argument a constant, --pipename=chan-1, in both the
// helper's request and the pkexec log.
class NamedGateway : public testing::FakeMessageGateway {
 public:
  std::string getPipeName() override { return "chan-1"; }
};

class HelperToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    socket_ = folder_.at("helper.sock");
    pkexecLog_ = folder_.at("pkexec.log");
    // The script records its arguments on one line. The shell creates the log before echo fills
    // it, so the file can exist for a moment while still empty.
    ASSERT_TRUE(folder_.write("pkexec", "#!/bin/sh\necho \"$@\" > '" + pkexecLog_ + "'\n", 0755));
    settings_.socketPath = socket_;
    settings_.pkexecPath = folder_.at("pkexec");
    settings_.ownExecutable = "/opt/Install.app/Contents/MacOS/Install";
    settings_.bundleFolder = "/opt";
    // Captures the fixture, so a test may still change facts_ after SetUp and the communicator
    // will see the new values.
    settings_.facts = [this] { return facts_; };
    facts_.locale = "en_US";
  }

  // Polls, since the script runs as a process of its own. It proves only that the log exists; a
  // test that needs the contents has to poll for those too.
  bool fellBack() {
    return eventually([this] { return ::access(pkexecLog_.c_str(), F_OK) == 0; });
  }

  zztestbed::TempFolder folder_;
  std::string socket_;
  std::string pkexecLog_;
  ElevationFacts facts_;
  HelperToolSettings settings_;
  NamedGateway gateway_;
};

// One row of the answer table: launched is what launchElevatedChild must return, and fallback
// tells whether pkexec must have run. The two differ when the helper's answer ends the launch,
// where both are false, and when its child is accepted, where only launched is true.
struct SocketAnswerCase {
  const char* name;
  const char* reply;
  bool launched;
  bool fallback;
};

class LaunchAnswerTest
    : public HelperToolTest,
      public ::testing::WithParamInterface<SocketAnswerCase> {};

// The request is checked for every row, since the communicator turns to the helper first and
// decides on pkexec only from its answer.
TEST_P(LaunchAnswerTest, DecidesTheLaunch) {
  const SocketAnswerCase &c = GetParam();
  ScriptedHelper helper(socket_, c.reply);
  SocketHelperToolCommunicator communicator(settings_);
  EXPECT_EQ(communicator.launchElevatedChild(gateway_), c.launched);
  const std::string request = helper.request();
  EXPECT_NE(request.find("<cmdArg>--pipename=chan-1</cmdArg>"), std::string::npos) << request;
  EXPECT_NE(request.find("<processPath>/opt/Install.app/Contents/MacOS/Install</processPath>"),
            std::string::npos);
  if (c.fallback) {
    ASSERT_TRUE(fellBack());
    // Polls for the full line because fellBack() may have seen the log before its text was
    // written.
    EXPECT_TRUE(eventually([&] {
      return readFile(pkexecLog_) == "/opt/Install.app/Contents/MacOS/Install --pipename=chan-1 "
                                     "--locale=en_US --pid=" + std::to_string(::getpid()) + "\n";
    })) << readFile(pkexecLog_);
  } else {
    EXPECT_NE(::access(pkexecLog_.c_str(), F_OK), 0);
  }
  // The daemon's answer names the child's process, which the channel watches
  // while it waits for the child's end.
  EXPECT_EQ(gateway_.calls.count("setChildProcess(42)"), c.launched && !c.fallback ? 1 : 0);
}

// Only the exact word Success together with a retCode counts as a started child. A lower-case
// success, a missing retCode, text that is not XML and Refused all lead to pkexec, and the launch
// still returns true. AuthorizationCancelled and NotAuthorized end it with false and no pkexec, so
// the user is not asked a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchAnswerTest,
    ::testing::Values(
        SocketAnswerCase{
            "success",
            "<output><result>Success</result><retCode>42</retCode></output>",
            true, false},
        SocketAnswerCase{
            "lowerCaseSuccess",
            "<output><result>success</result><retCode>42</retCode></output>",
            true, true},
        SocketAnswerCase{"successWithoutRetCode",
                         "<output><result>Success</result></output>", true,
                         true},
        SocketAnswerCase{"notXml", "Success", true, true},
        SocketAnswerCase{"refused", "<output><result>Refused</result></output>",
                         true, true},
        SocketAnswerCase{
            "cancelled",
            "<output><result>AuthorizationCancelled</result></output>", false,
            false},
        SocketAnswerCase{"notAuthorized",
                         "<output><result>NotAuthorized</result></output>",
                         false, false}),
    [](const ::testing::TestParamInfo<SocketAnswerCase> &info) {
      // The name becomes part of the test's name, where googletest accepts only letters, digits
      // and underscores and wants each one unique.
      return info.param.name;
    });

TEST_F(HelperToolTest, WithoutAHelperTheLaunchFallsBack) {
  settings_.socketPath = folder_.at("absent.sock");
  SocketHelperToolCommunicator communicator(settings_);
  std::string answer;
  // Even with no connection the answer is filled in, with a Fail document, so a caller that parses
  // the answer still finds a result there.
  EXPECT_EQ(communicator.sendMessageToHelperTool("<action/>", answer), kHelperToolNoConnection);
  EXPECT_EQ(answer, "<output><result>Fail</result></output>");
  EXPECT_FALSE(communicator.blessHelper());
  // True although no helper exists, because starting pkexec counts as a launch.
  EXPECT_TRUE(communicator.launchElevatedChild(gateway_));
  EXPECT_TRUE(fellBack());
}

// The helper answers only once the exchange has given up, however late a
// loaded machine runs either side.
TEST_F(HelperToolTest, AnUnansweredExchangeTimesOutAndTheLateAnswerReachesNobody) {
  settings_.exchangeTimeoutMs = 200;
  // Held, so the answer depends on release() and not on a delay: it cannot be sent before the
  // client has returned with its timeout.
  ScriptedHelper helper(socket_, "<output><result>Success</result><retCode>1</retCode></output>",
                        0, true);
  SocketHelperToolCommunicator communicator(settings_);
  std::string answer;
  EXPECT_EQ(communicator.launchProcessViaHelperTool("/bin/x", {}, false, answer),
            kHelperToolTimedOut);
  EXPECT_EQ(answer, "<output><result>Fail</result></output>");
  helper.release();
  // Waits until the first helper's thread has ended, so its late answer has been attempted before
  // the second exchange starts.
  helper.request();
  // The next exchange is not confused by the late answer.
  ScriptedHelper second(socket_, "<output><result>Success</result><retCode>2</retCode></output>");
  EXPECT_EQ(communicator.launchProcessViaHelperTool("/bin/x", {}, false, answer),
            kHelperToolSuccess);
  // The two helpers answer with different codes, 1 and 2, so this shows whose answer arrived.
  EXPECT_NE(answer.find("<retCode>2</retCode>"), std::string::npos);
}

TEST_F(HelperToolTest, WaitForFinishInAnyCaseWaitsWithoutLimit) {
  // The answer comes after 400 ms against a limit of 100 ms, so the exchange can succeed only if
  // the limit is not applied. The communicator has to learn that from the waitForFinish element of
  // the action it is given, here spelled TRUE.
  settings_.exchangeTimeoutMs = 100;
  ScriptedHelper helper(socket_, "<output><result>Success</result><retCode>0</retCode></output>",
                        400);
  SocketHelperToolCommunicator communicator(settings_);
  std::string answer;
  const std::string action =
      "<action><actionType>createProcess</actionType><actionArgs><cmdArgs/>"
      "<processPath>/bin/x</processPath><waitForFinish>TRUE</waitForFinish></actionArgs></action>";
  EXPECT_EQ(communicator.sendMessageToHelperTool(action, answer), kHelperToolSuccess);
}

TEST_F(HelperToolTest, ABrokenConnectionIsACallFailure) {
  // A helper that closes without answering.
  ScriptedHelper helper(socket_, "");
  SocketHelperToolCommunicator communicator(settings_);
  std::string answer;
  // The connection was made and the request read, so this result differs from
  // kHelperToolNoConnection; and since the close is noticed at once, it is not a timeout either.
  EXPECT_EQ(communicator.launchProcessViaHelperTool("/bin/x", {}, false, answer),
            kHelperToolCallFailed);
}

TEST_F(HelperToolTest, EsdModeCopiesTheLibraryOnTheHelperWayOnly) {
  // Mode 1 is the one that asks for the library; 5 and 0 show that neither another non-zero mode
  // nor zero does. Each turn creates a new helper on the same path, after the previous one was
  // joined and destroyed at the end of its turn.
  for (int mode : {1, 5, 0}) {
    facts_.installMode = mode;
    ScriptedHelper helper(socket_, "<output><result>Success</result><retCode>3</retCode></output>");
    SocketHelperToolCommunicator communicator(settings_);
    EXPECT_TRUE(communicator.launchElevatedChild(gateway_));
    zevozo::XMLParser request;
    ASSERT_TRUE(request.initWithXMLString(helper.request()));
    std::string source, destination;
    EXPECT_EQ(request.nodeExistsXQuery("/action/actionArgs/dependencies"), mode == 1) << mode;
    if (mode == 1) {
      EXPECT_TRUE(request.stringValueForXQuery("//dependencies/file/source", source));
      EXPECT_TRUE(request.stringValueForXQuery("//dependencies/file/destination", destination));
      // The source is bundleFolder, here /opt, followed by the library's place in the bundle. The
      // destination is a relative folder name, not a full path.
      EXPECT_EQ(source, "/opt/resources/ZaruzREZ.dylib");
      EXPECT_EQ(destination, "resources");
    }
  }
}

// The proxy the parent's roads use goes with the child's other arguments,
// through the helper and through pkexec alike.
TEST_F(HelperToolTest, TheChildGetsTheProxyOnEitherRoad) {
  ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue("p.corp:3128", &facts_.proxy.https));
  facts_.proxy.noProxy = "localhost";
  const std::string proxy = "--httpsProxy=http://p.corp:3128 --noProxy=localhost";
  // Refused makes a single launch take both ways: the helper receives the request, then pkexec is
  // started with the same arguments.
  ScriptedHelper helper(socket_, "<output><result>Refused</result></output>");
  SocketHelperToolCommunicator communicator(settings_);
  EXPECT_TRUE(communicator.launchElevatedChild(gateway_));
  const std::string request = helper.request();
  const size_t https = request.find("<cmdArg>--httpsProxy=http://p.corp:3128</cmdArg>");
  const size_t noProxy = request.find("<cmdArg>--noProxy=localhost</cmdArg>");
  EXPECT_NE(https, std::string::npos) << request;
  // Checks the order and that both arguments lie inside cmdArgs. A missing noProxy would be npos,
  // the largest size_t, and fail the second comparison.
  EXPECT_TRUE(https < noProxy && noProxy < request.find("</cmdArgs>")) << request;
  ASSERT_TRUE(fellBack());
  EXPECT_TRUE(eventually([&] {
    return readFile(pkexecLog_) == "/opt/Install.app/Contents/MacOS/Install --pipename=chan-1 "
                                   "--locale=en_US --pid=" + std::to_string(::getpid()) + " " +
                                   proxy + "\n";
  })) << readFile(pkexecLog_);
}

// Prepares a temporary root in which blessHelperTool can install for real: trust anchors, a
// systemctl script and a private copy of the helper binary. The copy is not signed here; a test
// that expects the signature to pass signs it first.
class BlessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies below can rely on being
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "installing the helper needs root";
    // On a real system the presence of /run/systemd/system shows that systemd is the running init;
    // the temporary root gets the same folder.
    root_.mkdirs("run/systemd/system");
    root_.mkdirs("Library/Zadarizizo/CodeSigning");
    // Makes the testbed's own root certificate the anchor for code signatures below this root, so
    // a helper signed with MakerSigningIdentity can pass verification.
    std::filesystem::copy_file(zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem",
                               root_ / "Library/Zadarizizo/CodeSigning/anchors.pem");
    systemctlLog_ = root_ / "systemctl.log";
    // Appends, unlike the pkexec script, because an installation calls systemctl more than once
    // and the order of the calls is checked.
    root_.write("systemctl", "#!/bin/sh\necho \"$@\" >> '" + systemctlLog_ + "'\n");
    ::chmod((root_ / "systemctl").c_str(), 0755);
    source_ = root_.mkdirs("bundle") + "/com.zaruz.ruv.installer.v2";
    // Works on a copy because SignCode changes the file in place; the built binary has to stay as
    // it is for the other tests.
    std::filesystem::copy_file(
        zztestbed::BinaryDir() + "/platform/tools/com.zaruz.ruv.installer.v2", source_);
    settings_.helperSource = source_;
    settings_.facts = [] {
      ElevationFacts facts;
      facts.isRoot = true;
      return facts;
    };
  }

  zztest::TempRoot root_;
  // Has to be declared after root_, since members are initialised in order and this one's value is
  // built from root_. The variable is therefore set before SetUp writes the script it points to.
  zztestbed::ScopedEnv systemctl_{"ZADARIZIZO_TOOL_SYSTEMCTL", (root_ / "systemctl").c_str()};
  zztestbed::ScopedEnv maker_{"ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co"};
  // Settings of the root run that installs: only the service addresses reach
  // the daemon's configuration.
  zztestbed::ScopedEnv identity_{"ZADARIZIZO_IDENTITY_URL_PROD", "https://id.example"};
  zztestbed::ScopedEnv anchors_{"ZADARIZIZO_CODESIGN_ANCHORS", ""};
  zztestbed::ScopedEnv tls_{"ZADARIZIZO_TLS_CA_FILE", "/tmp/ca.pem"};
  std::string systemctlLog_;
  std::string source_;
  HelperToolSettings settings_;
};

TEST_F(BlessingTest, ARootRunInstallsAndEnablesTheVerifiedHelper) {
  std::string error;
  ASSERT_TRUE(zztestbed::SignCode(source_, zztestbed::MakerSigningIdentity(), &error)) << error;
  SocketHelperToolCommunicator communicator(settings_);
  EXPECT_TRUE(communicator.blessHelperTool());
  const std::string daemon = root_ / "Library/PrivilegedHelperTools/com.zaruz.ruv.installer.v2";
  struct stat st {};
  ASSERT_EQ(::stat(daemon.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // The mask takes in the setuid, setgid and sticky bits, so this also shows that none of them is
  // set on the daemon.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Root's alone: its env= lines may carry root's proxy credentials.
  ASSERT_EQ(::stat((daemon + ".conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "Library/PrivilegedHelperTools"))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();  // no leftover
  const std::string config = zztest::TempRoot::read(daemon + ".conf");
  EXPECT_NE(config.find("authorizer=polkit\n"), std::string::npos) << config;
  std::vector<std::string> env;
  std::stringstream lines(config);
  for (std::string line; std::getline(lines, line);) {
    // Only a line that starts with env= counts, and substr(4) drops that prefix. The list is
    // sorted below because the order of the lines in the file is not part of what is checked.
    if (line.rfind("env=", 0) == 0) env.push_back(line.substr(4));
  }
  std::sort(env.begin(), env.end());
  // Comparing the complete list also shows what stays out: the TLS, code-signing and systemctl
  // variables set by the fixture are in this process's environment but must not reach the
  // daemon's.
  EXPECT_EQ(env, (std::vector<std::string>{"ZADARIZIZO_IDENTITY_URL_PROD=https://id.example",
                                           "ZADARIZIZO_ROOT=" + root_.path()}))
      << config;
  const std::string socketUnit =
      zztest::TempRoot::read(root_ / "etc/systemd/system/com.zaruz.ruv.installer.v2.socket");
  EXPECT_NE(socketUnit.find("ListenStream=" + root_.path() + "/run/com.zaruz.ruv.installer.v2.sock"),
            std::string::npos);
  // Connecting to a Unix socket needs write permission on it, so this mode lets every local user
  // connect. Who may have something done is then left to the authorizer named in the
  // configuration.
  EXPECT_NE(socketUnit.find("SocketMode=0666"), std::string::npos);
  const std::string serviceUnit =
      zztest::TempRoot::read(root_ / "etc/systemd/system/com.zaruz.ruv.installer.v2.service");
  // Program and option are each quoted, so systemd keeps each one a single word even if the path
  // has a space.
  EXPECT_NE(serviceUnit.find("ExecStart=\"" + daemon + "\" \"--config=" + daemon + ".conf\""),
            std::string::npos)
      << serviceUnit;
  // The line breaks at both ends make this match two whole, adjacent lines, so a value such as
  // 81920 would not pass.
  EXPECT_NE(serviceUnit.find("\nLimitNOFILE=8192\nTasksMax=1024\n"), std::string::npos)
      << serviceUnit;
  // The reload has to come first, because systemd does not know newly written units until then.
  // Only the socket is enabled; the service is left to be started by the first connection.
  EXPECT_EQ(zztest::TempRoot::read(systemctlLog_),
            "daemon-reload\nenable --now com.zaruz.ruv.installer.v2.socket\n");

  // What was written is what polkit and systemd accept.
  const std::string policy = root_ / "usr/share/polkit-1/actions/com.zaruz.ruv.installer.v2.policy";
  EXPECT_NE(zztest::TempRoot::read(policy).find(
                "<action id=\"com.zaruz.ruv.installer.v2.createProcess\">"),
            std::string::npos);
  const char* dtd = "/usr/share/polkit-1/policyconfig-1.dtd";
  // A missing tool or DTD makes the test fail instead of skipping the check, so the policy cannot
  // go unvalidated unnoticed.
  if (::access("/usr/bin/xmllint", X_OK) != 0 || ::access(dtd, R_OK) != 0) {
    ADD_FAILURE() << "xmllint or polkit's DTD is missing (scripts/deps.sh installs both)";
  } else {
    zzplatform::ToolResult lint;
    // Validates against the installed DTD, and --nonet keeps xmllint from fetching anything over
    // the network.
    ASSERT_EQ(zzplatform::RunTool({"/usr/bin/xmllint", "--noout", "--nonet", "--dtdvalid", dtd,
                                   policy},
                                  &lint, 60000),
              zzplatform::kToolRunOk);
    EXPECT_EQ(lint.exitStatus, 0) << lint.errors;
    EXPECT_EQ(lint.errors, "");
  }
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
    ADD_FAILURE() << "systemd-analyze is missing (scripts/deps.sh installs it)";
  } else {
    zzplatform::ToolResult verify;
    ASSERT_EQ(zzplatform::RunTool(
                  {"/usr/bin/systemd-analyze", "verify",
                   root_ / "etc/systemd/system/com.zaruz.ruv.installer.v2.socket",
                   root_ / "etc/systemd/system/com.zaruz.ruv.installer.v2.service"},
                  &verify, 60000),
              zzplatform::kToolRunOk);
    EXPECT_EQ(verify.exitStatus, 0) << verify.errors;
    // Unknown keys and bad values are warnings with a zero status.
    EXPECT_EQ(verify.errors, "");
  }
}

// An administrator's proxy for every elevated child (env= lines of the
// daemon's configuration) outlives a reinstall; the configuration's other
// lines are the installing run's own. A file the daemon would not load
// (writable by others) gives nothing.
TEST_F(BlessingTest, AReinstallKeepsTheAdministratorsProxy) {
  std::string error;
  ASSERT_TRUE(zztestbed::SignCode(source_, zztestbed::MakerSigningIdentity(), &error)) << error;
  // The folder is created here because the earlier configuration has to be in place before the
  // first installation of this test.
  const std::string config =
      root_.mkdirs("Library/PrivilegedHelperTools") + "/com.zaruz.ruv.installer.v2.conf";
  // Each line tests one rule. The two proxy settings, one in lower and one in upper case, may be
  // kept; ZADARIZIZO_ROOT must be replaced by the new run's value; the TLS file must be dropped;
  // and http_proxy_x shows that a name which merely begins like a proxy variable does not count.
  const std::string earlier =
      "authorizer=polkit\nenv=ZADARIZIZO_ROOT=/old\nenv=https_proxy=http://admin.corp:3128\n"
      "env=NO_PROXY=.corp\nenv=ZADARIZIZO_TLS_CA_FILE=/old/ca.pem\nenv=http_proxy_x=1\n";
  const struct {
    mode_t mode;
    std::vector<std::string> kept;
  } cases[] = {
      {0644, {"NO_PROXY=.corp", "https_proxy=http://admin.corp:3128"}},
      {0666, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    root_.write("Library/PrivilegedHelperTools/com.zaruz.ruv.installer.v2.conf", earlier);
    // Sets the mode explicitly: the umask affects a new file's mode, and in the second round the
    // file is the one the first installation left with mode 0600.
    ASSERT_EQ(::chmod(config.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(::stat(config.c_str(), &before), 0);
    SocketHelperToolCommunicator communicator(settings_);
    EXPECT_TRUE(communicator.blessHelperTool());
    // A new file of root's alone took the old one's place: the old one's
    // wider mode never covered the new text.
    struct stat after {};
    ASSERT_EQ(::stat(config.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, 0u);
    // A different inode shows that the file was replaced and not rewritten in place, where it
    // would have kept its old mode while the new text went in.
    EXPECT_NE(after.st_ino, before.st_ino);
    std::vector<std::string> env;
    std::stringstream lines(zztest::TempRoot::read(config));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("env=", 0) == 0) env.push_back(line.substr(4));
    }
    // The installing run's own two lines are expected in both cases. With mode 0644 the two kept
    // proxy lines join them, four in all; with 0666 these two are the whole list.
    std::vector<std::string> expected = c.kept;
    expected.push_back("ZADARIZIZO_IDENTITY_URL_PROD=https://id.example");
    expected.push_back("ZADARIZIZO_ROOT=" + root_.path());
    std::sort(env.begin(), env.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(env, expected);
  }
}

TEST_F(BlessingTest, AnUnverifiedHelperIsNeverInstalled) {
  // Leaves out the SignCode step of the other tests, so source_ does not carry the maker's
  // signature when it is checked.
  SocketHelperToolCommunicator communicator(settings_);
  EXPECT_FALSE(communicator.blessHelperTool());
  EXPECT_FALSE(std::filesystem::exists(
      root_ / "Library/PrivilegedHelperTools/com.zaruz.ruv.installer.v2"));
  // The systemctl script would create this log on its first call, so its absence shows that the
  // installation stopped before touching systemd.
  EXPECT_FALSE(std::filesystem::exists(systemctlLog_));
}

TEST_F(BlessingTest, OnlyRootInstalls) {
  std::string error;
  // The helper is properly signed here, so a refusal cannot be due to its signature.
  ASSERT_TRUE(zztestbed::SignCode(source_, zztestbed::MakerSigningIdentity(), &error)) << error;
  // The process really is root, as SetUp made sure, but these facts do not say so. The refusal
  // thus shows that the decision rests on facts.isRoot and not on the effective user id.
  settings_.facts = [] { return ElevationFacts(); };
  SocketHelperToolCommunicator communicator(settings_);
  EXPECT_FALSE(communicator.blessHelperTool());
  // Reports kReBlessDone for a run that is not root as well; the check below shows that no
  // systemctl call was made on the way.
  EXPECT_EQ(communicator.reBlessHelperToolUsingZOV(), kReBlessDone);
  EXPECT_FALSE(std::filesystem::exists(systemctlLog_));
}

}  // namespace
}  // namespace zzapp
