// Every program the build installs or the demo runs ends without leaving the
// System V sets of its log files or of the installer's locks behind: one run
// of each in a fresh root, ended as it ends on its own, or (a program that
// serves until it is stopped) by SIGTERM once it is up. What counts are the
// sets on the whole keys of the root's log files (project id 11) and of the
// locks on the root's "/tmp", made since the root was (RootLeftovers.h).
//
// The installer is one program in three roles: a silent install from the
// attached image of an offline layout (as root), the elevated child (started
// as the helper daemon starts it, for a signed parent process that stands in
// for the window, and stopped while it serves), and the unmount helper (its
// copy in a temporary folder detaching the image once its parent has gone).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/HdiutilCommand.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/OfflineLayout.h"
#include "testbed/RootLeftovers.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/package/PackageBuilder.h"

namespace {

namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

enum class End { kItself, kSigterm };

constexpr const char* kVolume = "Zadarizizo Installer";

struct ProgramRow {
  const char* what;
  End end;
};
void PrintTo(const ProgramRow& row, std::ostream* out) { *out << row.what; }

class ProgramEndsTest : public ::testing::TestWithParam<ProgramRow> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t_.path().empty());
    since_ = ::time(nullptr);
    root_ = t_.at("root");
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/tmp").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((root_ + "/tmp").c_str(), 01777), 0);
    fs::create_directories(t_.at("www/base"));
  }
  void TearDown() override {
    for (const pid_t pid : others_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    detachLayout();
    server_.stop();
  }

  // A package of one binary asset on the scripted server; the manifest's URL.
  std::string servePackage() {
    std::string asset(300000, '\0');
    std::mt19937 generator(7);
    for (char& c : asset) c = static_cast<char>(generator());
    std::ofstream(t_.at("asset.bin"), std::ios::binary) << asset;
    zztestbed::PackageSpec spec;
    spec.assetFile = t_.at("asset.bin");
    spec.assetName = "asset.bin";
    std::string error;
    EXPECT_TRUE(zztestbed::buildPackage(spec, t_.at("www/base"), error)) << error;
    zztestbed::ScriptedHttpServer::Options options;
    options.root = t_.at("www");
    EXPECT_TRUE(server_.start(
        "{\"routes\": [{\"path_prefix\": \"/\", \"responses\": [{\"body_from_path\": true, "
        "\"ranges\": true, \"etag\": \"\\\"v1\\\"\"}]}]}",
        options))
        << server_.error();
    return server_.url("/base/manifest.xml");
  }

  // The machine the installer needs in the root: a supported system, a trust
  // store that knows the test CA (which signs the layout's library and the
  // parent), the test maker's name as the maker's, both analytics services
  // as stand-ins. The installer's environment, root at the console.
  Env prepareInstallerRoot() {
    const std::string versions = root_ + "/System/Library/CoreServices";
    fs::create_directories(versions);
    std::ofstream(versions + "/SystemVersion.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
           "<string>10.15.7</string></dict></plist>";
    const std::string anchors = root_ + "/Library/Zadarizizo/CodeSigning";
    fs::create_directories(anchors);
    fs::copy_file(zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem", anchors + "/anchors.pem");
    EXPECT_TRUE(server_.start(zztestbed::AnalyticsServicesScript())) << server_.error();
    const struct passwd* self = ::getpwuid(::geteuid());
    Env env{{"ZADARIZIZO_CONSOLE_USER", self ? self->pw_name : "root"},
            {"ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co"}};
    for (const char* name : {"ZADARIZIZO_ZOZOV_URL_PROD", "ZADARIZIZO_ZOZOV_URL_STAGE",
                             "ZADARIZIZO_INGEST_URL_PROD", "ZADARIZIZO_INGEST_URL_STAGE"}) {
      env.emplace_back(name, server_.url(""));
    }
    return env;
  }

  std::string volume() const { return root_ + "/Volumes/" + kVolume; }
  std::string image() const { return root_ + "/Downloads/installer.dmg"; }

  // Builds the layout around the build's Install.app, packs it and attaches
  // the image under <root>/Volumes, as the hdiutil stand-in does for the root.
  void attachLayout(zztestbed::OfflineLayoutOptions options) {
    options.installerBundle = zztestbed::BinaryDir() + "/Install.app";
    options.volumeName = kVolume;
    fs::create_directories(root_ + "/Downloads");
    std::string error;
    ASSERT_TRUE(zztestbed::OfflineLayout::buildImage(options, t_.at("layout"), image(), &error))
        << error;
    zztestbed::ScopedEnv inRoot("ZADARIZIZO_ROOT", root_.c_str());
    std::string out, err;
    ASSERT_EQ(zzplatform::RunHdiutilCommand({"attach", image(), "-nobrowse", "-quiet"}, &out, &err),
              0)
        << err;
    attached_ = true;
    ASSERT_TRUE(fs::is_regular_file(volume() + "/Install.app/Contents/MacOS/Install"));
  }
  void detachLayout() {
    // The unmount helper's row detaches it itself.
    if (!attached_ || !fs::exists(volume() + "/Install.app")) return;
    zztestbed::ScopedEnv inRoot("ZADARIZIZO_ROOT", root_.c_str());
    std::string out, err;
    EXPECT_EQ(zzplatform::RunHdiutilCommand({"detach", volume(), "-quiet"}, &out, &err), 0) << err;
    attached_ = false;
  }

  // A process that serves as the elevated child's parent: a copy of sleep
  // that the maker signed, as the window's program is; ended at TearDown.
  pid_t startSignedParent() {
    const std::string program = t_.at("parent/sleep");
    fs::create_directories(t_.at("parent"));
    fs::copy_file("/bin/sleep", program);
    std::string error;
    EXPECT_TRUE(zztestbed::SignCode(program, zztestbed::MakerSigningIdentity(), &error)) << error;
    const pid_t parent = start(program, {"600"});
    if (parent > 0) others_.push_back(parent);
    return parent;
  }

  // Starts the program in the root (its environment: the root, nobody at
  // the console, then `env`), with `input` on its standard input.
  pid_t start(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "", const Env& env = {}) {
    int in[2];
    if (::pipe(in) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      const int out = ::open(t_.at("output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::setenv("ZADARIZIZO_ROOT", root_.c_str(), 1);
      ::setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return child;
  }

  // Waits for the end (2 minutes at most, then kills the program).
  int waitForEnd(pid_t child) {
    int status = 0;
    if (!zztestbed::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                               std::chrono::minutes(2))) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "still running after 2 minutes";
    }
    return status;
  }

  // The program's output, for a failure's message.
  std::string output() const {
    std::ifstream in(t_.at("output.txt"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool fileUnderRoot(const std::string& name) const { return !pathUnderRoot(name).empty(); }
  std::string pathUnderRoot(const std::string& name) const {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == name) return it->path();
    }
    return "";
  }
  std::string readUnderRoot(const std::string& name) const {
    std::ifstream in(pathUnderRoot(name));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  zztestbed::TempFolder t_;
  std::string root_;
  time_t since_ = 0;
  zztestbed::ScriptedHttpServer server_;
  bool attached_ = false;
  std::vector<pid_t> others_;
};

TEST_P(ProgramEndsTest, NoSetOfItsLogsOrLocksIsLeft) {
  const std::string what = GetParam().what;
  const std::string bin = zztestbed::BinaryDir();
  pid_t child = -1;
  // What shows the program is up and serving (the row's SIGTERM waits for it).
  std::function<bool()> up = [] { return true; };
  // The run wrote a log whose set would be left (a row about a log set).
  std::string log;
  // What shows the run was the program's normal one, once it has ended.
  std::function<void()> checkRun = [] {};
  if (what == "zz-pdm") {
    const std::string manifest = servePackage();
    child = start(bin + "/packages/tools/zz-pdm",
                  {"--mode", "0", "--manifest-url", manifest, "--out", root_ + "/out"});
    log = "ZAV.log";
  } else if (what == "zz-dle") {
    servePackage();
    child = start(bin + "/download/tools/zz-dle",
                  {"--url", server_.url("/base/asset.bin"), "--out", root_ + "/out/asset.bin"});
    log = "ZAV.log";
  } else if (what == "the helper daemon") {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal's handler later, at a call of its own
    // choosing; a SIGTERM that reaches the daemon between its listening and
    // its wait for callers was held there, and the daemon went on waiting (1
    // run in 40 on two busy cores). The AddressSanitizer and plain builds
    // deliver it at once.
    GTEST_SKIP() << "ThreadSanitizer can hold back the daemon's SIGTERM";
#endif
    const std::string config = t_.at("helper.conf");
    const std::string socket = root_ + "/helper.sock";
    std::ofstream(config) << "socket=" << socket << "\nauthorizer=allow-all\nallowUser=nobody\n"
                          << "staging=" << root_ << "/staging\nenv=ZADARIZIZO_ROOT=" << root_
                          << "\n";
    ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
    child = start(bin + "/platform/tools/com.zaruz.ruv.installer.v2",
                  {"--config=" + config, "--listen"});
    up = [socket] {
      struct stat st {};
      return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    };
  } else if (what == "the stand-in install helper") {
    child = start(bin + "/testbed/installhelper/Zaruz Installer", {"--pipename=zz-program-ends"},
                  "key\n");
  } else if (what == "the installer") {
    const Env env = prepareInstallerRoot();
    ASSERT_NO_FATAL_FAILURE(attachLayout({}));
    child = start(volume() + "/Install.app/Contents/MacOS/Install", {"--mode=silent"}, "", env);
    log = "ROZ.log";
    checkRun = [this] {
      EXPECT_TRUE(fs::is_regular_file(
          root_ + "/Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/MacOS/"
                  "Zadarizizo"))
          << "the desktop application was not installed\n" << output();
    };
  } else if (what == "the elevated child") {
    const Env env = prepareInstallerRoot();
    const pid_t parent = startSignedParent();
    ASSERT_GT(parent, 0);
    child = start(bin + "/Install.app/Contents/MacOS/Install",
                  {"--pipename=zz-program-ends", "--pid=" + std::to_string(parent)}, "", env);
    log = "ROZ.log";
    // The parent passed its check and the child's workflow runs: it then
    // waits on the channel for the window that never opens its end.
    up = [this] { return readUnderRoot("ROZ.log").find("Workflow started") != std::string::npos; };
  } else if (what == "the unmount helper") {
    const Env env = prepareInstallerRoot();
    zztestbed::OfflineLayoutOptions online;
    online.online = true;
    ASSERT_NO_FATAL_FAILURE(attachLayout(online));
    // The ending installer's copy, in a folder of its own under the root's /tmp.
    const std::string folder = root_ + "/tmp/7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    fs::create_directories(folder);
    fs::copy(bin + "/Install.app", folder + "/Install.app",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Its parent, the installer, has ended.
    const pid_t gone = start("/bin/true", {});
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    child = start(folder + "/Install.app/Contents/MacOS/Install",
                  {"--parentPID=" + std::to_string(gone), "--volumeName=" + volume(),
                   "--deleteDmgPath=" + image()},
                  "", env);
    log = "ROZ.log";
    checkRun = [this, folder] {
      EXPECT_FALSE(fs::exists(volume() + "/Install.app")) << "not detached\n" << output();
      EXPECT_FALSE(fs::exists(image())) << "the image is left\n" << output();
      EXPECT_FALSE(fs::exists(folder)) << "its copy is left\n" << output();
    };
  } else {
    FAIL() << "no such row";
  }
  ASSERT_GT(child, 0);
  int status = 0;
  if (GetParam().end == End::kSigterm) {
    EXPECT_TRUE(zztestbed::eventually(up, std::chrono::seconds(60))) << output();
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    status = waitForEnd(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << output();
  } else {
    status = waitForEnd(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
  }
  if (!log.empty()) {
    EXPECT_TRUE(fileUnderRoot(log)) << "the run wrote no " << log;
  }
  checkRun();
  const zztestbed::RootLeftovers left = zztestbed::FindRootLeftovers(root_, since_);
  EXPECT_TRUE(left.semaphoreSets.empty()) << left.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramEndsTest,
    ::testing::Values(ProgramRow{"zz-pdm", End::kItself}, ProgramRow{"zz-dle", End::kItself},
                      ProgramRow{"the helper daemon", End::kSigterm},
                      ProgramRow{"the stand-in install helper", End::kSigterm},
                      ProgramRow{"the installer", End::kItself},
                      ProgramRow{"the elevated child", End::kSigterm},
                      ProgramRow{"the unmount helper", End::kItself}),
    [](const ::testing::TestParamInfo<ProgramRow>& info) {
      std::string name;
      bool upper = true;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
          name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
          upper = false;
        } else {
          upper = true;
        }
      }
      return name;
    });

}  // namespace
