// The log-collector workflow with a stand-in tool: a small script bundle that
// the test signs, "downloaded" by copying it into the work folder.

#include "analytics/LogCollectorWorkflow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "analytics/tests/support/RecordingViewMediator.h"
#include "app/tests/support/FakeAnalytics.h"
#include "core/CryptUtils.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/TempFolder.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

namespace zzanalytics {
namespace {

namespace fs = std::filesystem;
using zztestbed::eventually;
using zztestbed::pathExists;
using zztestbed::readFile;

// Runs the whole workflow against a signed shell script in place of the real tool. makeTool has to
// come before start, because the download lambda copies the finished bundle into the work folder.
// The workflow goes on after start returns, so a test waits in reported() until one analytics
// event is logged, and then compares that event and the files the script left behind. The lambdas
// from deps() point into the fixture, so the handler must end before it.
class LogCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    fs::create_directories(t.at("extract"));
    fs::create_directories(t.at("Logs"));
    // Makes the testbed's own root the trust anchor and its signer an accepted maker; otherwise
    // the script could not pass the signature check.
    zevozo::CryptUtilsSettings s;
    s.anchorsFile = zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem";
    s.makerNames = {"Testbed Signing Co"};
    zevozo::CryptUtils::setSettings(s);
  }
  void TearDown() override {
    // Ends the workflow first, so nothing it still runs sees the settings change back.
    handler.reset();
    zevozo::CryptUtils::resetSettings();
  }

  // The tool: records its arguments and the token file, leaves a marker, may
  // wait for the gate file, writes its archive and exits with `exitCode`.
  void makeTool(int exitCode, bool archive = true, bool waitForGate = false,
                const zztestbed::SigningIdentity& signer = zztestbed::MakerSigningIdentity()) {
    // The marker is written first, so its absence proves the script never ran. The token path is
    // read out of the configuration file, which checks that the two agree; a missing token file
    // exits with 77. The token copy comes last before the gate, so a test that sees it knows the
    // tool is up and waiting. The quotes are closed around $$ so that the shell puts its own
    // process id in the archive name.
    const std::string script =
        "#!/bin/sh\n"
        ": > '" + t.at("marker") + "'\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + t.at("args") + "'\n"
        "cfg=\"${3#configFile=}\"\n"
        "tok=$(sed -n 's/.*id=\"DOV\" value=\"\\([^\"]*\\)\".*/\\1/p' \"$cfg\")\n"
        "[ -f \"$tok\" ] || exit 77\n"
        "stat -c %a \"$tok\" > '" + t.at("token-mode") + "'\n"
        "cat \"$tok\" > '" + t.at("token") + "'\n" +
        (waitForGate ? "while [ ! -f '" + t.at("gate") + "' ]; do sleep 0.02; done\n" : "") +
        (archive ? "mkdir -p '" + t.at("Logs/LCT") + "'\n: > '" + t.at("Logs/LCT") +
                       "/ZaruzLogs_'$$'.zip'\n"
                 : "") +
        "exit " + std::to_string(exitCode) + "\n";
    ASSERT_TRUE(t.write(std::string("pkg/") + kLctToolExecutable, script, 0755));
    std::string error;
    // Signed after the script is written, because a later change would break the signature.
    ASSERT_TRUE(zztestbed::SignCode(t.at(std::string("pkg/") + kLctToolBundle), signer, &error))
        << error;
  }

  LogCollectorDeps deps() {
    LogCollectorDeps d;
    d.tempFolder = [this] { return t.at("extract"); };
    d.manifestUrl = [] { return std::string("https://packages.example/lct/manifest.xml"); };
    // The folder is filled by a local copy that keeps links as links. The optional link is planted
    // after the copy, so it is already in place when the workflow comes to write its
    // configuration.
    d.download = [this](const std::string& url, const std::string& folder) {
      downloadedUrl = url;
      if (!downloadWorks) return false;
      std::error_code ec;
      fs::copy(t.at("pkg"), folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
               ec);
      if (plantConfigLink) fs::create_symlink(t.at("victim"), folder + "/" + kLctConfigFile, ec);
      return !ec;
    };
    d.accessToken = [] { return std::string("ACCESS-TOKEN"); };
    d.collecting = [this] { return collecting.load(); };
    d.setCollecting = [this](bool on) { collecting.store(on); };
    d.isRoot = [] { return false; };
    d.logsFolder = [this] { return t.at("Logs"); };
    d.view = [this] { return &view; };
    d.setCloseButtonEnabled = [this](bool on) { closeButton.store(on); };
    d.ingest = [this] { return &ingest; };
    // A fixed clock keeps the reported values the same in every run.
    d.nowSeconds = [] { return int64_t{100}; };
    return d;
  }
  void start() {
    handler = std::make_unique<LogCollectorWorkflow>(deps());
    handler->startLctWorkflow("E42");
  }
  // Waits for exactly one event, so a test that starts several workflows must clear the calls
  // before each one.
  bool reported() {
    return eventually([this] { return ingest.calls->count("sendEvent(,Log Collection") == 1; });
  }
  // Needs at least one recorded call; back() on an empty list is undefined.
  std::string event() const { return ingest.calls->list().back(); }
  // The sub code is left out entirely when empty. For ("error", "", "3") the text is
  // "sendEvent(,Log
  // Collection,error,log,,{dud.sub_error_code=3,event.count=0,event.error_code=E42})".
  static std::string expectedEvent(const std::string& type, const std::string& archive,
                                   const std::string& subCode) {
    return "sendEvent(,Log Collection," + type + ",log," + archive +
           ",{" + (subCode.empty() ? "" : "dud.sub_error_code=" + subCode + ",") +
           "event.count=0,event.error_code=E42})";
  }

  zztestbed::TempFolder t;
  testing::RecordingViewMediator view;
  zzapp::testing::FakeIngestWrapper ingest;
  // Atomic because the workflow may use the flags from its own thread while the test reads or
  // changes them.
  std::atomic<bool> collecting{false};
  std::atomic<bool> closeButton{false};
  std::string downloadedUrl;
  bool downloadWorks = true;
  bool plantConfigLink = false;
  // Declared last so that it is destroyed first, while the members its lambdas use still exist.
  std::unique_ptr<LogCollectorWorkflow> handler;
};

TEST_F(LogCollectorTest, SuccessReportsTheToolsArchive) {
  makeTool(0);
  start();
  ASSERT_TRUE(reported());
  const std::string pid = handler->lctProcessId();
  ASSERT_FALSE(pid.empty());
  // The script names its archive after its own process id, so this also shows that lctProcessId is
  // the tool's.
  EXPECT_EQ(event(), expectedEvent("success", "ZaruzLogs_" + pid + ".zip", ""));
  EXPECT_EQ(view.calls.list(),
            (std::vector<std::string>{"showLCTProgress()", "showLCTComplete()"}));
  EXPECT_TRUE(closeButton.load());
  EXPECT_EQ(downloadedUrl, "https://packages.example/lct/manifest.xml");
  const std::string work = t.at("extract/LCT");
  EXPECT_EQ(readFile(t.at("args")), "sourceApp=ZAZ\nhostName=BFDI\nconfigFile=" + work + "/" +
                                        kLctConfigFile + "\n");
  EXPECT_EQ(readFile(t.at("token")), "ACCESS-TOKEN");
  // Readable and writable by the owner only, as seen while the tool was running.
  EXPECT_EQ(readFile(t.at("token-mode")), "600\n");
  // The token is gone once the tool has ended.
  EXPECT_FALSE(pathExists(work + "/" + kLctTokenFile));
}

// The old folder holds a token file with other text. The tool must read the new token.
TEST_F(LogCollectorTest, AnEarlierWorkFolderIsReplaced) {
  makeTool(0);
  ASSERT_TRUE(t.write("extract/LCT/DOVToken.tmp", "stale"));
  start();
  ASSERT_TRUE(reported());
  EXPECT_EQ(readFile(t.at("token")), "ACCESS-TOKEN");
  // Failures carry a sub code, so its absence shows that the whole run went through.
  EXPECT_EQ(event().find("dud.sub_error_code"), std::string::npos) << event();
}

TEST_F(LogCollectorTest, AToolThatIsNotTheMakersIsNeverStarted) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"changed after signing", kLctSignatureFailed}, {"another company", kLctNotMaker}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingest.calls->clear();
    fs::remove_all(t.at("pkg"));
    if (c.code == kLctNotMaker) {
      // This signature holds, but the signer is not in makerNames, so the case has a code of its
      // own.
      makeTool(0, true, false, zztestbed::OtherCompanySigningIdentity());
    } else {
      makeTool(0);
      // The added line is only a shell comment; the script would still run, so nothing but the
      // signature check can stop it.
      std::ofstream(t.at(std::string("pkg/") + kLctToolExecutable), std::ios::app) << "# added\n";
    }
    start();
    ASSERT_TRUE(reported());
    EXPECT_EQ(event(), expectedEvent("error", "", std::to_string(c.code)));
    EXPECT_FALSE(pathExists(t.at("marker")));
    handler.reset();
  }
}

TEST_F(LogCollectorTest, StepFailuresAreReportedWithTheirCodes) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"download fails", kLctDownloadFailed},
               {"executable is a folder", kLctExecutableMissing},
               {"tool exits 3", 3},
               {"no archive", kLctNoArchive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingest.calls->clear();
    fs::remove_all(t.at("pkg"));
    // The tool that exits with 3 writes an archive as well; it must not be lying there for the
    // case without one.
    fs::remove_all(t.at("Logs/LCT"));
    downloadWorks = c.code != kLctDownloadFailed;
    if (c.code == kLctExecutableMissing) {
      // A folder at the executable's path exists but cannot be run, and counts as missing.
      fs::create_directories(t.at(std::string("pkg/") + kLctToolExecutable));
    } else {
      // An exit code other than 0 is passed on as the sub code, so 3 is reported as "3" even
      // though an archive was written.
      makeTool(c.code == 3 ? 3 : 0, c.code != kLctNoArchive);
    }
    start();
    ASSERT_TRUE(reported());
    EXPECT_EQ(event(), expectedEvent("error", "", std::to_string(c.code)));
    handler.reset();
  }
}

TEST_F(LogCollectorTest, TheUserLeavingIsReportedWithoutTheCompletionView) {
  makeTool(0, true, true);
  start();
  // Once the token copy exists the tool is running and held at the gate, so the user leaves in
  // mid-run.
  ASSERT_TRUE(eventually([&] { return pathExists(t.at("token")); }));
  collecting.store(false);  // the page's "postLCTWorkflowQuit"
  // Opened only after the flag is cleared; the other way round the tool could end while the
  // workflow still counts as collecting.
  ASSERT_TRUE(t.write("gate", ""));
  ASSERT_TRUE(reported());
  // Still a success, but with sub code 11 and no archive name, although the tool wrote an archive.
  EXPECT_EQ(event(), expectedEvent("success", "", "11"));
  EXPECT_EQ(view.calls.count("showLCTComplete"), 0);
}

// The link points at a file outside the work folder. Writing through it would overwrite "keep";
// instead the configuration must end up as a file with its own content.
TEST_F(LogCollectorTest, ALinkAtTheConfigurationPathIsReplacedNotWrittenThrough) {
  makeTool(0);
  ASSERT_TRUE(t.write("victim", "keep"));
  plantConfigLink = true;
  start();
  ASSERT_TRUE(reported());
  EXPECT_EQ(readFile(t.at("victim")), "keep");
  EXPECT_EQ(event().find("dud.sub_error_code"), std::string::npos) << event();
  EXPECT_NE(readFile(t.at("extract/LCT/lctConfig.xml")).find("DOVToken.tmp"), std::string::npos);
}

TEST_F(LogCollectorTest, EndingTheHandlerEndsOnlyItsOwnTool) {
  makeTool(0, true, true);
  start();
  ASSERT_TRUE(eventually([&] { return pathExists(t.at("token")); }));
  // Read while the handler still exists, since the reset below destroys it.
  const pid_t pid = static_cast<pid_t>(std::stoi(handler->lctProcessId()));
  // The gate is never opened, so the tool would wait forever unless the handler ends it. The event
  // is checked below without waiting, so it must be logged by the time this returns; SIGTERM is
  // 15, which makes the sub code "15".
  handler.reset();
  // Reaped by the handler: no such process (or, rarely, a new one not ours).
  EXPECT_NE(::kill(pid, 0) == 0 && readFile("/proc/" + std::to_string(pid) + "/cmdline")
                                            .find("Log Collector tool") != std::string::npos,
            true);
  EXPECT_FALSE(pathExists(t.at("extract/LCT/DOVToken.tmp")));
  // Still reported once, with the signal that ended the tool.
  EXPECT_EQ(ingest.calls->list(),
            std::vector<std::string>{expectedEvent("error", "", std::to_string(SIGTERM))});
}

TEST_F(LogCollectorTest, NoWorkFolderReportsAtOnce) {
  LogCollectorDeps d = deps();
  d.tempFolder = [] { return std::string(); };
  handler = std::make_unique<LogCollectorWorkflow>(d);
  // The event is read without waiting, so this failure must be reported before the call returns.
  handler->startLctWorkflow("E42");
  EXPECT_EQ(event(), expectedEvent("error", "", "12"));
}

}  // namespace
}  // namespace zzanalytics
