// The install-helper handshake against the stand-in install helper: the
// child's launch with its REINIT, the parent's handshake on that channel, and
// the answers that fail it.

#include "app/gateways/ChannelInstallHelperInterface.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/Eventually.h"
#include "platform/MessageAuthentication.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/CodeSigner.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TestPaths.h"

namespace zzapp {
namespace {

namespace fs = std::filesystem;

using zztestbed::eventually;

class InstallHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the child starts the install helper as root";
    root_.mkdirs("tmp", 01777);
    // Assigned only after the root check, so an empty privateFolder_ tells helpers() that the test
    // was skipped. TearDown runs for skipped tests too.
    privateFolder_ = root_.mkdirs("private", 0700);
    helper_ = root_.mkdirs("ElevationManager") + "/Zaruz Installer";
    // Each test gets its own copy, so signing it, or removing its signature, leaves the built
    // binary alone.
    fs::copy_file(zztestbed::BinaryDir() + "/testbed/installhelper/Zaruz Installer", helper_);
    std::string error;
    ASSERT_TRUE(zztestbed::SignCode(helper_, zztestbed::MakerSigningIdentity(), &error)) << error;
    report_ = root_ / "helper-report.txt";
  }
  void TearDown() override {
    // A helper still serving a channel (one it was sent on to waits for its
    // peer) would outlive the test and its folder: end it and see it gone.
    for (pid_t pid : helpers()) ::kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return helpers().empty(); }));
  }

  // The helpers started by this test: processes running the verified copy
  // made in this test's private folder.
  std::vector<pid_t> helpers() const {
    std::vector<pid_t> found;
    // With an empty folder the prefix below could shrink to "/", which every absolute executable
    // path starts with, and TearDown would send SIGTERM to unrelated processes.
    if (privateFolder_.empty()) return found;  // skipped before it started any
    std::error_code ec;
    // The exe links in /proc hold resolved paths, so the folder is resolved as well. The trailing
    // slash keeps a sibling such as "private2" from matching.
    const std::string folder = fs::weakly_canonical(privateFolder_, ec).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      // Only the all-digit entries of /proc are processes; this also makes std::stoi below valid.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code linkError;
      const std::string exe = fs::read_symlink(entry.path() / "exe", linkError).string();
      // A process may end between the listing and this read. A link that can't be read then counts
      // as gone, as does that of a zombie, so TearDown's wait can finish.
      if (!linkError && exe.rfind(folder, 0) == 0) found.push_back(std::stoi(name));
    }
    return found;
  }

  // The waits leave the helper, a process of its own on a possibly loaded
  // machine, all the time it needs; a row that waits for a time-out sets its
  // own.
  InstallHelperSettings settings(const std::string& key = "run-key") {
    InstallHelperSettings s;
    // Captures a copy, since the callback outlives the reference parameter.
    s.key = [key] { return key; };
    s.helperPath = helper_;
    s.privateFolder = privateFolder_;
    s.openTimeoutMs = 20000;
    s.syncTimeoutMs = 20000;
    s.authResponseTimeoutMs = 60000;
    return s;
  }
  std::string report() const { return zztest::TempRoot::read(report_); }

  zztest::TempRoot root_;
  // As members, this variable and the next are set before SetUp runs and stay set until the
  // fixture is destroyed, so they cover each launch. They make the testbed's own root certificate
  // and maker name the ones in force.
  zztestbed::ScopedEnv anchors_{
      "ZADARIZIZO_CODESIGN_ANCHORS",
      (zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem").c_str()};
  zztestbed::ScopedEnv maker_{"ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co"};
  std::string privateFolder_;
  std::string helper_;
  std::string report_;
};

TEST_F(InstallHelperTest, TheChildLaunchesAndTheParentConnects) {
  zztestbed::ScopedEnv reportPath("ZZ_INSTALL_HELPER_REPORT", report_.c_str());
  ChannelInstallHelperInterface child(settings());
  ASSERT_TRUE(child.launchInstallHelper("parent-channel"));
  // The parent's handshake below uses this channel, so the test first waits until the helper
  // reports having been sent to it.
  EXPECT_TRUE(eventually([&] { return report().find("reinit parent-channel\n") != std::string::npos; }))
      << report();

  // A second object with the same key plays the parent and reaches the helper that the first one
  // launched.
  ChannelInstallHelperInterface parent(settings());
  ASSERT_TRUE(parent.handshake("parent-channel"));
  EXPECT_FALSE(parent.sendReinitMessage(""));
  EXPECT_TRUE(parent.sendReinitMessage("service-channel"));
  EXPECT_TRUE(eventually([&] { return report().find("reinit service-channel\n") != std::string::npos; }));
  // The exact text shows one authentication for the launch and one for the handshake, in that
  // order, and that the refused sendReinitMessage() call left no line.
  EXPECT_EQ(report(), "auth ok\nreinit parent-channel\nauth ok\nreinit service-channel\n");
}

struct AnswerCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only characters that
  // GoogleTest accepts there.
  const char* name;
  const char* scenario;
  bool launched;
  int authResponseTimeoutMs = 60000;  // short where the answer never comes
};

class InstallHelperAnswerTest : public InstallHelperTest,
                                public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(InstallHelperAnswerTest, AuthResponseDecides) {
  zztestbed::ScopedEnv reportPath("ZZ_INSTALL_HELPER_REPORT", report_.c_str());
  zztestbed::ScopedEnv scenario("ZZ_INSTALL_HELPER_SCENARIO", GetParam().scenario);
  InstallHelperSettings s = settings();
  s.authResponseTimeoutMs = GetParam().authResponseTimeoutMs;
  ChannelInstallHelperInterface child(s);
  EXPECT_EQ(child.launchInstallHelper("parent-channel"), GetParam().launched);
}

// Only "neverAnswers" shortens the time-out, to 1000 ms; with the default that row would wait a
// full minute. The row with "False" launches because the comparison is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallHelperAnswerTest,
    ::testing::Values(AnswerCase{"noSignStatus", "no-sign-status", false},
                      AnswerCase{"capitalFalseIsNotFalse", "estatus-False", true},
                      AnswerCase{"neverAnswers", "no-auth-resp", false, 1000},
                      AnswerCase{"goneAfterSync", "exit-after-sync", false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(InstallHelperTest, AWrongKeyIsRefusedByTheHelper) {
  zztestbed::ScopedEnv reportPath("ZZ_INSTALL_HELPER_REPORT", report_.c_str());
  ChannelInstallHelperInterface child(settings());
  ASSERT_TRUE(child.launchInstallHelper("parent-channel"));
  ASSERT_TRUE(eventually([&] { return report().find("reinit parent-channel") != std::string::npos; }));
  // Another key proves nothing to the helper that was given the run's key.
  ChannelInstallHelperInterface stranger(settings("other-key"));
  EXPECT_FALSE(stranger.handshake("parent-channel"));
  EXPECT_NE(report().find("auth refused"), std::string::npos);
}

TEST_F(InstallHelperTest, AnUnsignedOrMissingHelperIsNeverStarted) {
  zztestbed::ScopedEnv reportPath("ZZ_INSTALL_HELPER_REPORT", report_.c_str());
  // Removes only the signature; the executable stays in place, so the refusal comes from the
  // signature check and not from a missing file.
  fs::remove(helper_ + ".sig");
  ChannelInstallHelperInterface child(settings());
  EXPECT_FALSE(child.launchInstallHelper("parent-channel"));
  InstallHelperSettings missing = settings();
  missing.helperPath.clear();  // searched beside the bundle and in <root>/Library/...
  ChannelInstallHelperInterface searching(missing);
  EXPECT_FALSE(searching.launchInstallHelper("parent-channel"));
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  // A helper that had run would have created the report, so its absence covers both attempts.
  EXPECT_FALSE(fs::exists(report_));
}

TEST(InstallHelperTokensTest, TokensAreKeyedAndTimed) {
  InstallHelperSettings s;
  s.key = [] { return "k"; };
  s.now = [] { return std::time_t{1700000000}; };  // 2023-11-14 22:13 UTC
  ChannelInstallHelperInterface helper(s);
  std::string token, token2;
  helper.makeAuthTokens(token, token2);
  // The format is day, month, year, hour and minute: 14 11 2023 22 13. The 20 seconds of this time
  // are dropped.
  EXPECT_EQ(ChannelInstallHelperInterface::getTimeStamp(1700000000), "141120232213");
  // The proof joins the time stamp and the process id with a bar. Both tokens sign this same text
  // and differ only in the digest.
  const std::string proof = "141120232213|" + std::to_string(::getpid());
  EXPECT_EQ(token, zzplatform::HmacHex("md5", "k", proof));
  EXPECT_EQ(token2, zzplatform::HmacHex("sha256", "k", proof));
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token2.size(), 64u);
  s.key = [] { return ""; };
  ChannelInstallHelperInterface keyless(s);
  // Both strings still hold the tokens of the first call, so the checks show that this call clears
  // them and doesn't just leave them untouched.
  keyless.makeAuthTokens(token, token2);
  EXPECT_TRUE(token.empty());
  EXPECT_TRUE(token2.empty());
}

TEST(InstallHelperTokensTest, MessagesAreReadStrictly) {
  EXPECT_TRUE(ChannelInstallHelperInterface::isValidSync("<msg><msgId>SYNC</msgId></msg>"));
  EXPECT_FALSE(ChannelInstallHelperInterface::isValidSync("<msg><msgId>sync</msgId></msg>"));
  EXPECT_FALSE(ChannelInstallHelperInterface::isValidSync("Error"));
  // An unknown eStatus and an empty signStatus element both pass. The two cases after it show that
  // "false" in either field is enough to refuse, even when the other says "true".
  EXPECT_TRUE(ChannelInstallHelperInterface::isValidAuthResponse(
      "<msg><msgId>AUTH_RESP</msgId><eStatus>x</eStatus><signStatus/></msg>"));
  EXPECT_FALSE(ChannelInstallHelperInterface::isValidAuthResponse(
      "<msg><msgId>AUTH_RESP</msgId><eStatus>false</eStatus><signStatus>true</signStatus></msg>"));
  EXPECT_FALSE(ChannelInstallHelperInterface::isValidAuthResponse(
      "<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>false</signStatus></msg>"));
}

}  // namespace
}  // namespace zzapp
