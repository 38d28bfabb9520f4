// The helper daemon's decisions on requests and its configuration file.

#include "platform/HelperDaemon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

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
    ops_.start = [this](int, const std::vector<std::string>& argv, const std::vector<std::string>&,
                        bool, pid_t* pid, int*) {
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
      "env=ZADARIZIZO_ROOT=/r\nenv=A=b=c\n",
      0644);
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error), 0) << error;
  EXPECT_EQ(s.socketPath, "/run/x.sock");
  EXPECT_TRUE(s.allowAll);
  EXPECT_EQ(s.utilityPath, "/u");
  EXPECT_EQ(s.stagingFolder, "/s");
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
  for (const char* bad : {"authorizer=maybe\n", "colour=blue\n", "env=novalue\n", "junk\n"}) {
    writeConfig(bad, 0644);
    EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EINVAL) << bad;
  }
}

}  // namespace
}  // namespace zzplatform
