// The helper daemon's decisions on requests and its configuration file.

#include "platform/HelperDaemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/FolderListing.h"
#include "platform/HelperStaging.h"

namespace zzplatform {
namespace {

// Checks, inside the test process, how the helper daemon judges requests, its configuration file,
// its staging folder and the place it listens at. The fixture makes a temporary folder, a peer
// that is this very process, and a start operation that only records the arguments it is given.
// Tests change the settings or operations, pass in a request built as XML text, and compare the
// answer and reason that come back. An empty started_ at the end shows that no request got as far
// as starting a program.
class HelperDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zz-helper-daemon-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // With this process as the caller, the test binary is "the caller's own executable" and
    // request()'s --pid= argument names the right process.
    peer_.pid = ::getpid();
    peer_.uid = ::getuid();
    settings_.stagingFolder = folder_ + "/staging";
    settings_.allowUid = ::getuid();
    ASSERT_EQ(PrepareStagingFolder(settings_.stagingFolder), 0);
    // Reports success with a made-up pid and runs nothing. Requests from request() do not wait for
    // the program, so that pid is not needed afterwards.
    ops_.start = [this](int, const std::vector<std::string>& argv, const std::vector<std::string>&,
                        pid_t* pid) {
      started_ = argv;
      *pid = 4242;
      return 0;
    };
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Puts path and type into the XML unescaped, so neither may hold markup characters. The --pid=
  // argument matches peer_, which keeps it from being the cause of a refusal.
  std::string request(const std::string& path, const std::string& type = "createProcess") {
    return "<action><actionType>" + type + "</actionType><actionArgs><cmdArgs><cmdArg>--pid=" +
           std::to_string(::getpid()) + "</cmdArg>"
           "</cmdArgs><processPath>" + path + "</processPath><waitForFinish>false</waitForFinish>"
           "</actionArgs></action>";
  }

  // Writes the same path each time, so a later call replaces the text but keeps the file's owner.
  // The mode is set by chmod because the umask cuts the mode of a new file, and an existing file
  // would keep its old one. The stream is a temporary, closed at the end of its statement, so the
  // text is on file before the loader reads it.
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
  // The arguments of the last start; empty as long as nothing was started.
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
    // Replaces the authoriser, so its verdict is the only thing that differs between the cases.
    ops_.authorize = [&c](const HelperPeer&) { return c.authorization; };
    EXPECT_EQ(HandleHelperRequest(request("/proc/self/exe"), peer_, settings_, ops_).answer,
              c.answer);
  }
  EXPECT_TRUE(started_.empty());
}

TEST_F(HelperDaemonTest, OnlyTheCallersOwnSignedExecutableIsStarted) {
  // This account now passes authorisation, so the refusals below come from the later path and
  // signature checks.
  settings_.allowAll = true;
  // Another program than the caller's.
  HelperRequestOutcome o = HandleHelperRequest(request("/bin/sh"), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  EXPECT_EQ(o.reason, "not the caller's executable nor the utility");
  // The caller's own, but not signed.
  std::string self(4096, '\0');
  // readlink adds no terminating null and returns the length, so the 4096-byte buffer is cut to
  // what it wrote.
  self.resize(static_cast<size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
  o = HandleHelperRequest(request(self), peer_, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>Refused</result></output>");
  // rfind with position 0 matches only at the start, which makes this a prefix test; the detail
  // after the prefix may vary.
  EXPECT_EQ(o.reason.rfind("signature check failed", 0), 0u) << o.reason;
  // The installed utility is allowed by path, and still checked.
  settings_.utilityPath = "/bin/sh";
  // The path refused at the top of this test now gets past the path check, and stops at the
  // signature instead.
  o = HandleHelperRequest(request("/bin/sh"), peer_, settings_, ops_);
  EXPECT_EQ(o.reason.rfind("signature check failed", 0), 0u) << o.reason;
  EXPECT_TRUE(started_.empty());
}

// Allowing every request is for the account that runs the tests or the
// demo; the machine's other users are refused before anything is looked at.
TEST_F(HelperDaemonTest, AnAllowAllDaemonServesOnlyItsAccount) {
  settings_.allowAll = true;
  HelperPeer other = peer_;
  // Any uid other than allowUid would do.
  other.uid = peer_.uid + 1;
  HelperRequestOutcome o = HandleHelperRequest(request("/bin/sh"), other, settings_, ops_);
  EXPECT_EQ(o.answer, "<output><result>NotAuthorized</result></output>");
  EXPECT_EQ(o.reason, "the caller is not authorised");
  // The same request from the allowed account reaches the path check, so the uid alone made the
  // difference above.
  o = HandleHelperRequest(request("/bin/sh"), peer_, settings_, ops_);
  EXPECT_EQ(o.reason, "not the caller's executable nor the utility");
  EXPECT_TRUE(started_.empty());
}

TEST_F(HelperDaemonTest, MalformedRequestsAreNotCarriedOut) {
  settings_.allowAll = true;
  // Text that does not parse is answered Fail; requests that parse but ask for something not
  // permitted are answered Refused.
  EXPECT_EQ(HandleHelperRequest("<action", peer_, settings_, ops_).answer,
            "<output><result>Fail</result></output>");
  EXPECT_EQ(HandleHelperRequest(request("/bin/sh", "deleteFiles"), peer_, settings_, ops_).answer,
            "<output><result>Refused</result></output>");
  EXPECT_EQ(HandleHelperRequest(request("bin/sh"), peer_, settings_, ops_).reason,
            "no absolute path");
  // An allowed option counts only at the start of its argument; "--pid="
  // names the caller and nobody else.
  // A refused argument is the reason's subject, apart from the reason, so
  // that the log line can quote it.
  const std::string notAllowed = "argument not allowed";
  // A subject of nullopt means the reason has none, while "" is the empty argument itself being
  // refused. The --pid= case with a 0 appended catches a prefix comparison: for pid 123 it sends
  // 1230, which must not count as the caller.
  struct Case {
    std::string argument;
    std::string reason;
    std::optional<std::string> subject;
  } cases[] = {
      {"--mode=silent", notAllowed, "--mode=silent"},
      {"x--pid=1", notAllowed, "x--pid=1"},
      {" --pipename=p", notAllowed, " --pipename=p"},
      {"--mode=blessHelperX", notAllowed, "--mode=blessHelperX"},
      {"", notAllowed, ""},
      {"--pid=1", "--pid= names another process than the caller", std::nullopt},
      {"--pid=" + std::to_string(::getpid()) + "0", "--pid= names another process than the caller",
       std::nullopt},
      {"--pid=", "--pid= names another process than the caller", std::nullopt},
  };
  for (const Case& c : cases) {
    // An allowed argument comes first, so a refusal shows that the check goes on to the later
    // ones.
    const std::string withOption =
        "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
        "<cmdArg>--pipename=p</cmdArg><cmdArg>" + c.argument + "</cmdArg></cmdArgs>"
        "<processPath>/proc/self/exe</processPath></actionArgs></action>";
    const HelperRequestOutcome o = HandleHelperRequest(withOption, peer_, settings_, ops_);
    EXPECT_EQ(o.answer, "<output><result>Refused</result></output>") << c.argument;
    EXPECT_EQ(o.reason, c.reason) << c.argument;
    EXPECT_EQ(o.reasonSubject, c.subject) << c.argument;
  }
  // A well-formed document that declares an entity gets the same answer as one that does not
  // parse.
  EXPECT_EQ(HandleHelperRequest("<!DOCTYPE a [<!ENTITY x \"y\">]><action/>", peer_, settings_,
                                ops_)
                .answer,
            "<output><result>Fail</result></output>");
}

// The parent's proxy options pass the argument check (the program parses
// them); the same names in another case or without a value's "=" do not.
TEST_F(HelperDaemonTest, TheProxyOptionsAreAllowedArguments) {
  settings_.allowAll = true;
  // The path /bin/sh is refused in every case, so the reason tells how far a request got: a
  // complaint about the path means that the argument was accepted.
  const struct {
    const char* argument;
    const char* reason;
  } cases[] = {
      {"--httpProxy=http://p.corp:3128", "not the caller's executable nor the utility"},
      {"--httpsProxy=socks5h://[::1]:1080", "not the caller's executable nor the utility"},
      {"--noProxy=localhost,.corp", "not the caller's executable nor the utility"},
      {"--httpproxy=http://p.corp:3128", "argument not allowed"},
      {"--noProxy", "argument not allowed"},
  };
  for (const auto& c : cases) {
    const std::string withOption =
        "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
        "<cmdArg>--pipename=p</cmdArg><cmdArg>" + std::string(c.argument) + "</cmdArg></cmdArgs>"
        "<processPath>/bin/sh</processPath></actionArgs></action>";
    const HelperRequestOutcome o = HandleHelperRequest(withOption, peer_, settings_, ops_);
    EXPECT_EQ(o.reason, c.reason) << c.argument;
    // The expected subject follows from the reason, which the line above has already compared: the
    // argument when it was refused, none when the path was.
    EXPECT_EQ(o.reasonSubject, o.reason == "argument not allowed"
                                   ? std::optional<std::string>(c.argument)
                                   : std::nullopt)
        << c.argument;
  }
  EXPECT_TRUE(started_.empty());
}

TEST_F(HelperDaemonTest, ConfigurationIsReadFromARootOnlyFile) {
  // The test's files belong to whoever runs it, and the loader accepts only root's.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a root-owned file";
  HelperDaemonSettings s;
  std::string error;
  // The value env=A=b=c is split at the first "=" only, so the entry keeps the rest as A=b=c.
  const std::string path = writeConfig(
      "# helper\nsocket=/run/x.sock\nauthorizer=allow-all\nallowUser=nobody\nutility=/u\n"
      "staging=/s\nstagingLimit=1048576\nenv=ZADARIZIZO_ROOT=/r\nenv=A=b=c\n"
      "requestTimeoutMs=500\nmaxRequestBytes=1000\nmaxConnections=3\nmaxConnectionsPerUser=2\n",
      0644);
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error), 0) << error;
  EXPECT_EQ(s.socketPath, "/run/x.sock");
  EXPECT_TRUE(s.allowAll);
  // The account name is resolved to its uid.
  EXPECT_EQ(s.allowUid, 65534u);
  EXPECT_EQ(s.requestTimeoutMs, 500);
  EXPECT_EQ(s.maxRequestBytes, 1000u);
  EXPECT_EQ(s.maxConnections, 3u);
  EXPECT_EQ(s.maxConnectionsPerUser, 2u);
  EXPECT_EQ(s.utilityPath, "/u");
  EXPECT_EQ(s.stagingFolder, "/s");
  EXPECT_EQ(s.stagingLimit, 1048576u);
  // Entries keep the order of the file, and a PATH follows them although the file names none.
  EXPECT_EQ(s.environment, (std::vector<std::string>{"ZADARIZIZO_ROOT=/r", "A=b=c",
                                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));

  // Read by anyone else, the file stays as it is; the daemon's own start
  // narrows it to root alone, through the descriptor it read.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  bool narrowed = true;
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error, &narrowed), 0) << error;
  EXPECT_TRUE(narrowed);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(s.socketPath, "/run/x.sock");
  // narrowed is still true from the call before, so false here shows that the loader sets it on
  // each of these calls.
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error, &narrowed), 0) << error;
  EXPECT_FALSE(narrowed);  // nothing left to narrow
  // Read permission for the group alone is enough to cause narrowing.
  writeConfig("authorizer=allow-all\nallowUser=nobody\n", 0640);
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error, &narrowed), 0) << error;
  EXPECT_TRUE(narrowed);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A link to the file is refused before anything is narrowed.
  writeConfig("authorizer=allow-all\nallowUser=nobody\n", 0644);
  const std::string narrowLink = folder_ + "/narrow-link.conf";
  ASSERT_EQ(::symlink(path.c_str(), narrowLink.c_str()), 0);
  // Besides the error, narrowed goes back to false and the file behind the link keeps the 0644 it
  // was just given.
  EXPECT_NE(LoadHelperDaemonSettings(narrowLink, &s, &error, &narrowed), 0);
  EXPECT_FALSE(narrowed);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Writable by the group is refused outright, where readable was only narrowed. This text lacks
  // allowUser, which alone gives EINVAL further down, so EPERM shows that permissions are judged
  // before the content.
  writeConfig("authorizer=allow-all\n", 0664);
  EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EPERM);
  writeConfig("authorizer=allow-all\n", 0644);
  // The mode is acceptable again here; only the owner is wrong.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EPERM);
  // Ownership must be put back, since the later cases rewrite this same file and would otherwise
  // all end in EPERM.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  const std::string link = folder_ + "/link.conf";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_NE(LoadHelperDaemonSettings(link, &s, &error), 0);
  // The defaults: a request far above a real one, caps far above one install's needs.
  writeConfig("authorizer=allow-all\nallowUser=0\n", 0644);
  // The first load left 1000, 3 and 2 in s, so finding the defaults below shows that no value
  // carries over from one load to the next.
  ASSERT_EQ(LoadHelperDaemonSettings(path, &s, &error), 0) << error;
  EXPECT_EQ(s.allowUid, 0u);
  EXPECT_EQ(s.maxRequestBytes, 65536u);
  EXPECT_EQ(s.maxConnections, 64u);
  EXPECT_EQ(s.maxConnectionsPerUser, 8u);
  // Each text has one fault: an unknown key or value, a missing "=", or a number that is zero,
  // negative, padded or followed by a letter. The size 1048577 is 1 MiB plus one byte. Allowing
  // all without allowUser is refused too, as is an account that does not exist.
  for (const char* bad :
       {"authorizer=maybe\n", "colour=blue\n", "env=novalue\n", "junk\n", "stagingLimit=-1\n",
        "stagingLimit=12k\n", "stagingLimit=0\n", "authorizer=allow-all\n",
        "authorizer=allow-all\nallowUser=no-such-account-zz\n", "allowUser=\n",
        "maxConnections=0\n", "maxConnectionsPerUser= 2\n", "maxRequestBytes=1048577\n",
        "requestTimeoutMs=-5\n"}) {
    writeConfig(bad, 0644);
    EXPECT_EQ(LoadHelperDaemonSettings(path, &s, &error), EINVAL) << bad;
  }
}

TEST_F(HelperDaemonTest, TheStagingFolderIsMadePrivateAndEmptiedAtStart) {
  // The parent folder does not exist yet either, so the call has to make both levels.
  const std::string staging = folder_ + "/fresh/staging";
  ASSERT_EQ(PrepareStagingFolder(staging), 0);
  std::filesystem::create_directories(staging + "/123-abc/Install.app");
  // Emptying must remove this link and not what it points to; the check for /etc/passwd below
  // would notice.
  ASSERT_EQ(::symlink("/etc", (staging + "/123-abc/etc").c_str()), 0);
  // Loosened on purpose, so that the 0700 found later is the work of the second call.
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
  // Refused although the link leads to a folder that has just passed as private.
  EXPECT_EQ(PrepareStagingFolder(link), ENOTDIR);
  EXPECT_FALSE(IsPrivateStagingFolder(link));
}

TEST_F(HelperDaemonTest, AnAllowAllDaemonListensOnlyInsideItsPrivateRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private root belongs to root";
  const std::string root = folder_ + "/root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  std::string error;
  // The polkit authoriser listens wherever it is told.
  EXPECT_EQ(CheckHelperListenPlace(settings_, "/run/x.sock", &error), 0);
  settings_.allowAll = true;
  // No ZADARIZIZO_ROOT is set in the environment yet, so there is no private root that the socket
  // could be inside.
  EXPECT_EQ(CheckHelperListenPlace(settings_, root + "/run/x.sock", &error), EPERM);
  EXPECT_NE(error.find("private root"), std::string::npos) << error;
  // A root of "/" does not count as private; every absolute path would lie inside it.
  settings_.environment = {"ZADARIZIZO_ROOT=/"};
  EXPECT_EQ(CheckHelperListenPlace(settings_, "/run/x.sock", &error), EPERM);
  settings_.environment = {"ZADARIZIZO_ROOT=" + root};
  EXPECT_EQ(CheckHelperListenPlace(settings_, root + "/run/x.sock", &error), 0) << error;
  // Two of these begin with the root's text and still lie outside it: "root/../x.sock" climbs out,
  // and "rootx/run/x.sock" is a sibling folder. Comparing string prefixes would let both through.
  for (const std::string& outside :
       {std::string("/run/x.sock"), root + "/../x.sock", root + "x/run/x.sock", std::string("")}) {
    EXPECT_EQ(CheckHelperListenPlace(settings_, outside, &error), EPERM) << outside;
  }
  // Once anyone can write to the root it is no longer private, and the socket path accepted above
  // is refused.
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  EXPECT_EQ(CheckHelperListenPlace(settings_, root + "/run/x.sock", &error), EPERM);
}

TEST(HelperPolkitPolicyTest, DefinesTheActionForAdministrators) {
  const std::string policy = HelperPolkitPolicy();
  // Built from the constant that the daemon also hands to pkcheck, so the policy and the question
  // asked of polkit name the same action.
  EXPECT_NE(policy.find(std::string("<action id=\"") + kHelperPolkitAction + "\">"),
            std::string::npos);
  // With auth_admin_keep, polkit asks a user in an active session for an administrator's
  // authentication and remembers it for a short while.
  EXPECT_NE(policy.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
}

}  // namespace
}  // namespace zzplatform
