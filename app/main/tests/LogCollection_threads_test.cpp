// The log collection end to end: the package service stand-in (scripted
// server) serves the build's signed stand-in log-collector tool as the BFLCT
// package; the real asset downloader fetches and unpacks it, and the log
// collector workflow checks, starts and reports it, in a private root; a root
// run starts it as the console user (the account nobody).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/LogCollectorWorkflow.h"
#include "analytics/tests/support/RecordingViewMediator.h"
#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/RecordingErrorSink.h"
#include "core/CryptUtils.h"
#include "core/FileUtils.h"
#include "install/AssetDownloader.h"
#include "packages/FileDownloader.h"
#include "platform/ConsoleUser.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"
#include "testbed/package/PackageService.h"

namespace zzanalytics {
namespace {

namespace fs = std::filesystem;
using zztestbed::eventually;
using zztestbed::pathExists;
using zztestbed::readFile;

// The scripted server answers this path and the downloader's packageServiceUrl is built from it,
// so both sides must use the same constant.
constexpr const char* kLctQueryPath = "/core/v1/applications";
// Resolves under the served www folder, so the package that publish() builds in www/BFLCT is what
// this URL reaches.
constexpr const char* kLctManifestPath = "/BFLCT/manifest.xml";

std::string BuiltLogCollectorBundle() {
  return zztestbed::BinaryDir() + "/testbed/lct/" + kLctToolBundle;
}

// The workflow gets its surroundings through deps(), whose callbacks point back into this fixture,
// so the handler must end before the members it uses. A test publishes a package, starts the
// workflow and polls the fake ingest for the one event that marks its end.
class LogCollectionRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    root = t.at("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/tmp").c_str(), 01777), 0);
    // mkdir's mode is cut by the umask (01777 under 022 would give 01755), so chmod sets the exact
    // bits. The tool writes its marker here, in one test as another user.
    ASSERT_EQ(::chmod((root + "/tmp").c_str(), 01777), 0);
    ::setenv("ZADARIZIZO_ROOT", root.c_str(), 1);
    ::setenv("ZADARIZIZO_CONSOLE_USER", std::to_string(::geteuid()).c_str(), 1);
    fs::create_directories(t.at("extract"));
    // These settings belong to the whole process, hence the reset in TearDown. The test CA and
    // this maker name decide which signatures the workflow accepts.
    zevozo::CryptUtilsSettings s;
    s.anchorsFile = zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem";
    s.makerNames = {"Testbed Signing Co"};
    zevozo::CryptUtils::setSettings(s);
    // An applications list without entries is enough: the workflow takes the tool from the
    // manifest URL given in deps().
    std::ofstream(t.at("applications.xml")) << "<applications/>";
    zztestbed::ScriptedHttpServer::Options options;
    options.root = t.at("www");
    fs::create_directories(options.root);
    ASSERT_TRUE(server.start(zztestbed::packageServiceScript(kLctQueryPath, t.at("applications.xml")),
                             options))
        << server.error();
    // The inputs come from a callback that reads the server and the temporary folder, so both must
    // outlive the downloader.
    downloader = std::make_unique<zzinstall::AssetDownloader>([this] {
      zzinstall::AssetDownloaderInputs in;
      in.packageServiceUrl = server.url(kLctQueryPath);
      in.platformCode = "osx10";
      in.osVersion = "14.2.1";
      in.tempExtractionFolder = t.at("extract");
      return in;
    });
  }
  void TearDown() override {
    // The handler goes first because its download callback uses the downloader. The server stops
    // only after both have gone.
    handler.reset();
    downloader.reset();
    // The engine log, opened by the download on this test's root, stays open
    // after the downloader (the library keeps it for the process): closed as
    // the program's end closes it, its set goes with this process, the file's
    // last user. Left open, the folder's clean-up keeps the set of a user
    // still counted, and the program's end leaves it.
    zzpackages::FileDownloader::closeLibraryAtProcessEnd();
    server.stop();
    zevozo::CryptUtils::resetSettings();
  }

  // Publishes the tool's package as the package service serves it.
  void publish(const zztestbed::LogCollectorPackageSpec& spec) {
    std::string error;
    // Clears the package of an earlier call, so a test that publishes several times serves only
    // the latest one.
    fs::remove_all(t.at("www/BFLCT"));
    ASSERT_TRUE(zztestbed::buildLogCollectorPackage(spec, t.at("www/BFLCT"), error)) << error;
  }
  static zztestbed::LogCollectorPackageSpec builtTool(const std::string& scenario = "") {
    zztestbed::LogCollectorPackageSpec spec;
    spec.bundleFolder = BuiltLogCollectorBundle();
    spec.scenario = scenario;
    return spec;
  }

  // The callbacks capture this fixture, and view and ingest are handed out as plain pointers to
  // its members, so ownership stays here.
  LogCollectorDeps deps() {
    LogCollectorDeps d;
    d.tempFolder = [this] { return t.at("extract"); };
    d.manifestUrl = [this] { return server.url(kLctManifestPath); };
    d.download = [this](const std::string& url, const std::string& folder) {
      // The sink lives for one call and its records are dropped; a failed download shows in these
      // tests only through the result and the reported event.
      zzapp::testing::RecordingErrorSink errors;
      return downloader->downloadAsset(url, folder, errors);
    };
    d.accessToken = [] { return std::string("ACCESS-TOKEN"); };
    d.collecting = [this] { return collecting.load(); };
    d.setCollecting = [this](bool on) { collecting.store(on); };
    // False even when the tests themselves run as root, so the ordinary cases take the same road
    // for every account. The root test replaces it.
    d.isRoot = [] { return false; };
    d.logsFolder = [] {
      std::string path;
      return FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, path) ? path : std::string();
    };
    d.view = [this] { return &view; };
    d.ingest = [this] { return &ingest; };
    d.nowSeconds = [] { return int64_t{100}; };
    return d;
  }
  void start() {
    handler = std::make_unique<LogCollectorWorkflow>(deps());
    handler->startLctWorkflow("E42");
  }
  bool reported() {
    // Exactly one event is expected, so the recorded calls must be cleared before a second run in
    // the same test.
    return eventually([this] { return ingest.calls->count("sendEvent(,Log Collection") == 1; });
  }
  // Needs at least one recorded call, so use it only after reported() has returned true.
  std::string event() const { return ingest.calls->list().back(); }
  // An empty subCode leaves its field out. For example, ("error", "", "3") gives "sendEvent(,Log
  // Collection,error,log,,{dud.sub_error_code=3,event.count=0,event.error_code=E42})".
  static std::string expected(const std::string& type, const std::string& archive,
                              const std::string& subCode) {
    return "sendEvent(,Log Collection," + type + ",log," + archive + ",{" +
           (subCode.empty() ? "" : "dud.sub_error_code=" + subCode + ",") +
           "event.count=0,event.error_code=E42})";
  }
  // The tests read an empty marker as a tool that was never started.
  std::string marker() const { return readFile(root + "/tmp/zz-lct-run.marker"); }
  bool fetched(const std::string& prefix) const {
    // rfind from position 0 matches only at the start of the target, so a query string after the
    // path does no harm.
    for (const Json::Value& r : server.requests())
      if (r["target"].asString().rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Declared first and so destroyed last, after everything that works with files inside it.
  zztestbed::TempFolder t;
  std::string root;
  // Set in SetUp once the root exists; put back when the test ends.
  zztestbed::ScopedEnv rootEnv{"ZADARIZIZO_ROOT", nullptr};
  zztestbed::ScopedEnv consoleEnv{"ZADARIZIZO_CONSOLE_USER", nullptr};
  zztestbed::ScriptedHttpServer server;
  std::unique_ptr<zzinstall::AssetDownloader> downloader;
  testing::RecordingViewMediator view;
  zzapp::testing::FakeIngestWrapper ingest;
  // Atomic because the test changes it while the workflow may be reading it.
  std::atomic<bool> collecting{false};
  std::unique_ptr<LogCollectorWorkflow> handler;
};

TEST_F(LogCollectionRoad, TheDownloadedToolRunsAndItsArchiveIsReported) {
  publish(builtTool());
  start();
  ASSERT_TRUE(reported());
  const std::string pid = handler->lctProcessId();
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(event(), expected("success", "ZaruzLogs_" + pid + ".zip", ""));
  EXPECT_EQ(view.calls.list(),
            (std::vector<std::string>{"showLCTProgress()", "showLCTComplete()"}));
  EXPECT_TRUE(fetched("/BFLCT/BFLCT.zip"));
  // Started once, as this user, with the three arguments.
  EXPECT_EQ(marker(), pid + " uid=" + std::to_string(::getuid()) +
                          " sourceApp=ZAZ hostName=BFDI configFile=" + t.at("extract/LCT") + "/" +
                          kLctConfigFile + "\n");
  std::string logs;
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, logs));
  EXPECT_TRUE(pathExists(logs + "/LCT/ZaruzLogs_" + pid + ".zip"));
  EXPECT_FALSE(pathExists(t.at("extract/LCT/") + kLctTokenFile));
}

TEST_F(LogCollectionRoad, AToolThatIsNotTheMakersNeverRunsAndAFailingToolIsReported) {
  // Signs a copy, since signing in place would change the built bundle that the other cases use.
  const std::string other = t.at("other/") + kLctToolBundle;
  fs::create_directories(t.at("other"));
  fs::copy(BuiltLogCollectorBundle(), other, fs::copy_options::recursive);
  std::string error;
  ASSERT_TRUE(zztestbed::SignCode(other, zztestbed::OtherCompanySigningIdentity(), &error)) << error;
  zztestbed::LogCollectorPackageSpec tampered = builtTool();
  tampered.tamperExecutable = true;
  zztestbed::LogCollectorPackageSpec otherCompany = builtTool();
  otherCompany.bundleFolder = other;
  struct Case {
    const char* name;
    zztestbed::LogCollectorPackageSpec spec;
    std::string subCode;
    bool runs;
  } cases[] = {{"changed after signing", tampered, "3", false},
               {"signed by another company", otherCompany, "4", false},
               {"the tool exits 3", builtTool("exit=3\n"), "3", true},
               {"the tool leaves no archive", builtTool("archive=no\n"), "10", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingest.calls->clear();
    // A marker left by an earlier case would make a refused tool look as if it had run.
    fs::remove(root + "/tmp/zz-lct-run.marker");
    publish(c.spec);
    start();
    ASSERT_TRUE(reported());
    EXPECT_EQ(event(), expected("error", "", c.subCode));
    EXPECT_EQ(!marker().empty(), c.runs);
    handler.reset();
  }
}

TEST_F(LogCollectionRoad, TheUserLeavingIsReportedWithoutTheCompletionView) {
  // The tool waits for the gate file, which holds the run open until the test has cleared the
  // flag.
  publish(builtTool("waitFor=" + t.at("gate") + "\n"));
  start();
  // The marker proves the tool has started, so the flag drops during the run and not before it.
  ASSERT_TRUE(eventually([&] { return !marker().empty(); }));
  collecting.store(false);  // the page's "postLCTWorkflowQuit"
  ASSERT_TRUE(t.write("gate", ""));
  ASSERT_TRUE(reported());
  // The type is still success, but with no archive name and with sub code 11.
  EXPECT_EQ(event(), expected("success", "", "11"));
  EXPECT_EQ(view.calls.count("showLCTComplete"), 0);
}

TEST_F(LogCollectionRoad, ARootRunStartsTheToolAsTheConsoleUserWithTheTokenHandedToThem) {
  zzplatform::UserInfo nobody;
  if (::geteuid() != 0 || !zzplatform::LookupUserByName("nobody", &nobody))
    GTEST_SKIP() << "needs root and the account nobody";
  ::setenv("ZADARIZIZO_CONSOLE_USER", "nobody", 1);
  // That user reaches the work folder and has a home in the root.
  ASSERT_EQ(::chmod(t.path().c_str(), 0711), 0);
  std::string logs;
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, logs));
  publish(builtTool());
  // start() would use deps() unchanged, so this test builds the handler itself with the root
  // answer and the console user replaced.
  LogCollectorDeps d = deps();
  d.isRoot = [] { return true; };
  d.consoleUser = [nobody]() -> std::optional<zzplatform::UserInfo> { return nobody; };
  handler = std::make_unique<LogCollectorWorkflow>(d);
  handler->startLctWorkflow("E42");
  ASSERT_TRUE(reported());
  const std::string pid = handler->lctProcessId();
  // The tool read the token (it ends with 66 when it cannot) as that user.
  EXPECT_EQ(event(), expected("success", "ZaruzLogs_" + pid + ".zip", "")) << marker();
  // The space after the uid is part of the prefix, so uid 99 can't match 990.
  EXPECT_EQ(marker().rfind(pid + " uid=" + std::to_string(nobody.uid) + " ", 0), 0u) << marker();
  struct stat st {};
  ASSERT_EQ(::stat((logs + "/LCT/ZaruzLogs_" + pid + ".zip").c_str(), &st), 0);
  // The archive's owner shows which account wrote it, independently of what the tool's marker
  // says.
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_FALSE(pathExists(t.at("extract/LCT/") + kLctTokenFile));
}

}  // namespace
}  // namespace zzanalytics
