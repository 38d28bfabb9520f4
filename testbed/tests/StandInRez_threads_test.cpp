// The stand-in product-install library, loaded from a private copy with
// dlopen and driven through its entry points: the callback sequence, the
// answers it honours, its scenarios, what it installs and its texts.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/CryptUtils.h"
#include "core/XMLParser.h"
#include "platform/ToolRunner.h"
#include "testbed/OfflineLayout.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/tests/support/StandInRez.h"
#include "testbed/TestFiles.h"

namespace {

using zztestbed::OfflineLayout;
using zztestbed::testing::CallbackScript;
using zztestbed::testing::SeenRecord;
using zztestbed::testing::StandInRez;

// The tests load a private copy of the library through StandInRez and run its workflow with a
// CallbackScript, which answers each record and keeps what it saw. They then compare the return
// code, the list of record kinds, the parameters of the status XML and the files under a temporary
// root. The last test differs: it starts a separate host program, because there the place of the
// running program decides the outcome. The root travels in ZADARIZIZO_ROOT, which has to be set
// before the library is loaded. That variable and the signing settings belong to the whole
// process, so the fixture clears them after each test.
const std::vector<int32_t> kFullSequence = {1, 4, 4, 4, 4, 2, 5, 4, 4, 4, 4};

using zztestbed::readFile;

// lstat looks at the path itself, so a link whose target is gone still counts as existing. A
// failing lstat reads as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The value of one status parameter, read the way the installer reads XML.
std::string statusParam(const std::string& xml, const std::string& name) {
  zevozo::XMLParser parser;
  std::string value;
  // Unparsable XML and an absent parameter both give "<missing>", so a comparison fails with a
  // readable value instead of an empty one. The name goes into the query as it is and must hold no
  // single quote.
  if (!parser.initWithXMLString(xml) ||
      !parser.stringValueForXQuery("/install_result/zozov_params/param[@name='" + name + "']",
                                   value))
    return "<missing>";
  return value;
}

// Answers an error record with `onError` and every other record with 0.
CallbackScript::Answer answerErrorsWith(int32_t onError) {
  // The lambda outlives this call, so it holds onError by value. Only a failing report (kind 4)
  // gets that answer. The record that closes a failed download (kind 3) carries an error code too,
  // yet is answered with continue.
  return [onError](const SeenRecord& r, size_t, REZProgressInfo*) {
    return r.errorCode != 0 && r.kind == REZ_PROGRESS_REPORT ? onError : REZ_ANSWER_CONTINUE;
  };
}

// Gives each test a fresh root and the paths where an install is expected to land. Loading is left
// to the test, since some need to change the environment or lay out files first.
class StandInRezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    root = t.at("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // Set before any load: the library writes its marker under this root as soon as it is loaded,
    // not when a workflow starts.
    setenv("ZADARIZIZO_ROOT", root.c_str(), 1);
    // Only the root folder itself exists at this point. The paths below are expectations, so
    // finding app later means that an install put it there.
    utilities = root + "/Applications/Utilities/Duzid Ozozeveded";
    app = utilities + "/RUV/Zadarizizo.app";
    core = root + "/Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Core";
  }
  // Both settings are process-wide. Left in place, they would make the next test in this process
  // check signatures against the testbed's authority or work in an earlier test's root.
  void TearDown() override {
    zevozo::CryptUtils::resetSettings();
    unsetenv("ZADARIZIZO_ROOT");
  }
  // Puts the copy in the folder "private", with the scenario text beside it as
  // ZaruzREZ.scenario.json. With the default empty text a run reports its scenario as "none".
  void load(const std::string& scenario = "") {
    std::string error;
    ASSERT_TRUE(rez.load(t.at("private"), scenario, &error)) << error;
  }
  // Replaces the process-wide signing settings, so that code signed under the testbed's root
  // certificate and maker name passes the checks. TearDown undoes it.
  static void useTestSigningAuthority() {
    zevozo::CryptUtilsSettings s;
    s.anchorsFile = zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem";
    s.makerNames = {"Testbed Signing Co"};
    zevozo::CryptUtils::setSettings(s);
  }

  // Members are destroyed in reverse order, so rez goes before t, whose folder holds the loaded
  // copy. Keep t first.
  zztestbed::TempFolder t;
  std::string root, utilities, app, core;
  StandInRez rez;
};

TEST_F(StandInRezTest, SucceedsThroughTheWholeSequenceAndInstallsTheSignedApplication) {
  load();
  // The constructor left its marker: this process, this copy.
  EXPECT_EQ(readFile(root + "/tmp/zz-rez-loaded.marker"),
            std::to_string(::getpid()) + " " + rez.path() + "\n");

  CallbackScript script;
  ASSERT_EQ(rez.run(script), 0);
  EXPECT_EQ(script.kinds(), kFullSequence);
  // Starting below zero lets a first record at 0 percent pass. Later records may repeat a
  // percentage but never go back.
  float last = -1;
  for (const SeenRecord& r : script.seen) {
    EXPECT_GE(r.percent, last);
    last = r.percent;
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_FALSE(r.onCallerThread) << "the library calls back on threads of its own";
  }
  EXPECT_EQ(script.seen.front().percent, 0.0f);
  EXPECT_EQ(script.seen.back().percent, 100.0f);

  // The installed bundle verifies as the maker's, and so does the machine copy.
  useTestSigningAuthority();
  // The first call returns true on failure and fills chain, and the second judges that chain. The
  // order matters: a valid signature alone does not show whose it is.
  for (const std::string& component : {app, core + "/ZaruzREZ.dylib"}) {
    std::string chain;
    EXPECT_FALSE(zevozo::CryptUtils::isCodeSignVerificationFailed(component, chain)) << component;
    EXPECT_TRUE(zevozo::CryptUtils::isZaruzSigningAuthority(chain)) << chain;
  }
  // The machine copy must equal the loaded library byte for byte, so the install may not alter it
  // on the way.
  EXPECT_EQ(readFile(core + "/ZaruzREZ.dylib"), readFile(rez.path()));
  EXPECT_EQ(::access((app + "/Contents/MacOS/Zadarizizo").c_str(), X_OK), 0);

  const std::string status = rez.statusText();
  EXPECT_EQ(statusParam(status, "result"), "0");
  EXPECT_EQ(statusParam(status, "errorCode"), "0");
  EXPECT_EQ(statusParam(status, "scenario"), "none");
  EXPECT_EQ(statusParam(status, "installMode"), "1");
  EXPECT_EQ(statusParam(status, "desktopAppVersion"), OfflineLayout::StandInDesktopAppVersion());

  // The installed packages name the installed version, queried as the installer does.
  void* ref = nullptr;
  // The path ends in a slash here, while the test for an empty root passes it without one. Both
  // forms have to be accepted.
  ASSERT_EQ(rez.createLibraryRef(&ref, (utilities + "/").c_str()), 0);
  char* xml = nullptr;
  ASSERT_EQ(rez.getInstalledPackagesInfo(ref, &xml), 0);
  zevozo::XMLParser parser;
  std::string version;
  ASSERT_TRUE(parser.initWithXMLString(xml));
  ASSERT_TRUE(parser.stringValueForXQuery(
      "/package_installation_info/installed_package_element[name='VIVO']/version", version));
  EXPECT_EQ(version, OfflineLayout::StandInDesktopAppVersion());
  // The call takes the address of the reference so that it can null the caller's pointer.
  rez.freeLibraryRef(&ref);
  EXPECT_EQ(ref, nullptr);

  // A second call finds the same version installed: 6, without a record.
  CallbackScript again;
  // The answer depends on what is installed under the root. Tests that install twice under one
  // root remove app in between, and the second run then goes through its whole sequence.
  EXPECT_EQ(rez.run(again), REZ_WORKFLOW_UP_TO_DATE);
  EXPECT_TRUE(again.seen.empty());

  // The installed program runs and leaves its own trace.
  zzplatform::ToolResult run;
  // Two separate checks: the return value tells whether the program could be run, and exitStatus
  // how it ended.
  ASSERT_EQ(zzplatform::RunTool({app + "/Contents/MacOS/Zadarizizo", "--launchedBy=test"}, &run),
            zzplatform::kToolRunOk);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(root + "/tmp/zz-zadarizizo-launched.marker"),
            "uid=" + std::to_string(::getuid()) + " --launchedBy=test\n");
}

// The desktop application's launch agent, for the console user (nobody when
// the test runs as root, else the test's own user), in that user's home under
// the root.
class StandInRezAgentTest : public StandInRezTest {
 protected:
  // The base set-up has to run first, because the home folder is built under its root.
  void SetUp() override {
    StandInRezTest::SetUp();
    // The entry lies in storage of the C library that a later lookup may overwrite, so the uid is
    // copied into a member for the test bodies.
    struct passwd* pw = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    if (!pw || pw->pw_uid == 0) GTEST_SKIP() << "no account for the launch agent";
    uid = pw->pw_uid;
    // pw_dir is an absolute path, so plain concatenation works: root "/tmp/x/root" and "/home/u"
    // give "/tmp/x/root/home/u".
    home = root + pw->pw_dir;
    std::filesystem::create_directories(home);
    // Only the home folder itself is handed to the user; parents made on the way keep the test's
    // owner. Without root rights this sets the owner the folder already has, which is permitted.
    ASSERT_EQ(::chown(home.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ::setenv("ZADARIZIZO_CONSOLE_USER", pw->pw_name, 1);
  }
  void TearDown() override {
    ::unsetenv("ZADARIZIZO_CONSOLE_USER");
    StandInRezTest::TearDown();
  }
  uid_t uid = 0;
  std::string home;
};

TEST_F(StandInRezAgentTest, TheInstallWritesTheUsersLaunchAgent) {
  load();
  CallbackScript script;
  ASSERT_EQ(rez.run(script), 0);
  const std::string unit = home + "/.config/systemd/user/com.zaruz.DuzidOzozeveded.service";
  // The quotes are part of the check: the application's path contains spaces, and systemd would
  // split an unquoted path into several words.
  EXPECT_NE(readFile(unit).find("ExecStart=\"" + app + "/Contents/MacOS/Zadarizizo\""),
            std::string::npos)
      << readFile(unit);
  struct stat st {};
  // The home started without these entries, so the install made both the unit and .config. Each
  // must belong to the user even when the test, and with it the library, runs as root.
  ASSERT_EQ(::lstat(unit.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  ASSERT_EQ(::lstat((home + "/.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
}

TEST_F(StandInRezAgentTest, ALinkInTheUsersFoldersIsNotFollowed) {
  const std::string elsewhere = t.at("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  // The link has to be in place before the run, so that the install meets it where it would
  // otherwise create .config.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (home + "/.config").c_str()), 0);
  load();
  CallbackScript script;
  // Any failure code will do here. What counts is that the run does not report success and that
  // nothing appears behind the link.
  EXPECT_NE(rez.run(script), 0);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(StandInRezTest, NothingInstalledGivesAnEmptyPackageList) {
  load();
  void* ref = nullptr;
  // The folder does not exist yet. Creating the reference still succeeds, and the answer is
  // well-formed XML without a package element.
  ASSERT_EQ(rez.createLibraryRef(&ref, utilities.c_str()), 0);
  char* xml = nullptr;
  ASSERT_EQ(rez.getInstalledPackagesInfo(ref, &xml), 0);
  zevozo::XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(xml));
  EXPECT_FALSE(parser.nodeExistsXQuery("/package_installation_info/installed_package_element"));
  rez.freeLibraryRef(&ref);
}

TEST_F(StandInRezTest, FailuresAndOtherResultsEndWithTheirCode) {
  // "steps" is the number of reports in each phase, and "failAt" counts reports across both. With
  // steps 3 and failAt 5 the three download reports pass and the second install report fails: 1, 4
  // 4 4, 2, 5, 4 4. A failed download adds a closing 3, a failed install adds nothing. Cancelling
  // a retryable error gives 215, while any other failing row returns the error's own code.
  struct Case {
    const char* name;
    const char* scenario;
    int32_t answerToError;
    int32_t result;
    std::vector<int32_t> kinds;
  } cases[] = {
      {"download error, not retryable",
       R"({"steps": 3, "failAt": 2, "errorCode": 207, "subErrorCode": 206,
           "errorDetail": "no route"})",
       REZ_ANSWER_CANCEL,
       207,
       {1, 4, 4, 3}},
      {"install error, not retryable",
       R"({"steps": 3, "failAt": 5, "errorCode": 49})",
       REZ_ANSWER_CANCEL,
       49,
       {1, 4, 4, 4, 2, 5, 4, 4}},
      {"retryable error answered cancel",
       R"({"steps": 2, "failAt": 1, "errorCode": 207,
           "retryable": true})",
       REZ_ANSWER_CANCEL,
       215,
       {1, 4, 3}},
      {"retryable error answered go on",
       R"({"steps": 2, "failAt": 1, "errorCode": 207,
           "retryable": true})",
       REZ_ANSWER_CONTINUE,
       207,
       {1, 4, 3}},
      {"result without an error", R"({"steps": 1, "result": 42})", 0, 42, {1, 4, 2, 5, 4}},
      {"result up to date", R"({"steps": 1, "result": 6})", 0, 6, {1, 4, 2, 5, 4}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRez lib;
    std::string error;
    // Each case loads its own copy from its own folder (case0, case1 and so on), so no scenario
    // file is left beside another case's library.
    ASSERT_TRUE(lib.load(t.at("case" + std::to_string(n++)), c.scenario, &error)) << error;
    CallbackScript script(answerErrorsWith(c.answerToError));
    EXPECT_EQ(lib.run(script), c.result);
    EXPECT_EQ(script.kinds(), c.kinds);
    // This holds for the "result" rows as well: they send all their records, yet a result other
    // than 0 installs nothing. That also lets the cases share one root without an up-to-date
    // answer.
    EXPECT_FALSE(exists(app));
    EXPECT_EQ(statusParam(lib.statusText(), "result"), std::to_string(c.result));
  }

  // What the failing records carry.
  StandInRez lib;
  ASSERT_TRUE(lib.load(t.at("detail"), cases[0].scenario));
  CallbackScript script(answerErrorsWith(REZ_ANSWER_CANCEL));
  ASSERT_EQ(lib.run(script), 207);
  // A fatal check, because the lines below index up to seen[3].
  ASSERT_EQ(script.seen.size(), 4u);
  // seen[2] is the failing second download report, and seen[3] is the record that closes the
  // download. The sub-code and the detail text are checked on the closing one.
  EXPECT_EQ(script.seen[2].errorCode, 207);
  EXPECT_EQ(script.seen[2].retryable, 0);
  EXPECT_EQ(script.seen[3].errorCode, 207);
  EXPECT_EQ(script.seen[3].subErrorCode, 206);
  EXPECT_EQ(script.seen[3].errorDetail, "no route");
  EXPECT_EQ(statusParam(lib.statusText(), "errorCode"), "207");
}

TEST_F(StandInRezTest, RetryReadsTheProxyCredentialsFromTheRecord) {
  const char* scenario = R"({"steps": 2, "failAt": 2, "errorCode": 212, "retryable": true,
                             "proxyUser": "proxy user", "proxyPassword": "p@ss&word"})";
  load(scenario);
  // Wrong password first, then the right one; the texts live only until the next call.
  std::vector<std::string> passwords = {"wrong", "p@ss&word"};
  // The record receives bare pointers to these strings, so they live outside the callback and stay
  // valid after it returns.
  std::string user, password;
  int errors = 0;
  CallbackScript script([&](const SeenRecord& r, size_t, REZProgressInfo* info) {
    // Overwriting the texts of the previous answer exposes a library that kept the pointers
    // instead of copying the text in time.
    user.assign("clobbered");
    password.assign("clobbered");
    if (r.errorCode == 0) return REZ_ANSWER_CONTINUE;
    EXPECT_EQ(r.errorCode, 212);
    EXPECT_EQ(r.retryable, 1);
    user = "proxy user";
    // The counter picks the answer: "wrong" for the first error, the right password for the
    // second.
    password = passwords.at(static_cast<size_t>(errors++));
    info->proxyUser = user.c_str();
    info->proxyPassword = password.c_str();
    return REZ_ANSWER_RETRY;
  });
  ASSERT_EQ(rez.run(script, REZ_INSTALL_MODE_ESD, "", ""), 0);
  EXPECT_EQ(errors, 2);
  // Step 1 passes, step 2 is reported three times (two errors, then success), which makes four 4s
  // before the 2. Then come 5 and the two install reports.
  EXPECT_EQ(script.kinds(), (std::vector<int32_t>{1, 4, 4, 4, 4, 2, 5, 4, 4}));
  const std::string status = rez.statusText();
  EXPECT_EQ(statusParam(status, "retries"), "2");
  EXPECT_EQ(statusParam(status, "proxyCredentialsReceived"), "true");
  // Searching for the part before "&" also finds an escaped password, since XML would write the
  // rest as "&amp;word".
  EXPECT_EQ(status.find("p@ss"), std::string::npos) << "no password in the status text";
  EXPECT_TRUE(exists(app));

  // The installer's own credentials, when right, pass at once.
  std::filesystem::remove_all(app);
  StandInRez second;
  ASSERT_TRUE(second.load(t.at("second"), scenario));
  CallbackScript quiet;
  ASSERT_EQ(second.run(quiet, REZ_INSTALL_MODE_ESD, "proxy user", "p@ss&word"), 0);
  // With the right pair given at the start, step 2 raises no error, so each phase shows just its
  // two reports.
  EXPECT_EQ(quiet.kinds(), (std::vector<int32_t>{1, 4, 4, 2, 5, 4, 4}));
  EXPECT_EQ(statusParam(second.statusText(), "proxyCredentialsReceived"), "false");
}

TEST_F(StandInRezTest, PauseHoldsTheWorkflowUntilResumeRetryOrCancel) {
  // Paused at download end; two keep-alives later, resumed.
  {
    StandInRez lib;
    ASSERT_TRUE(lib.load(t.at("resume")));
    int keepAlives = 0;
    CallbackScript script([&](const SeenRecord& r, size_t, REZProgressInfo*) {
      if (r.kind == REZ_PROGRESS_DOWNLOAD_FINISHED) return REZ_ANSWER_PAUSE;
      // Keep-alives one and two are answered with pause and the third with resume, which gives
      // exactly three records of kind 0 between 2 and 5.
      if (r.kind == 0) return ++keepAlives < 3 ? REZ_ANSWER_PAUSE : REZ_ANSWER_RESUME;
      return REZ_ANSWER_CONTINUE;
    });
    ASSERT_EQ(lib.run(script), 0);
    EXPECT_EQ(script.kinds(), (std::vector<int32_t>{1, 4, 4, 4, 4, 2, 0, 0, 0, 5, 4, 4, 4, 4}));
    // seen[7] is the second keep-alive. A finished download counts as half of the whole, and
    // waiting does not move the percentage.
    EXPECT_EQ(script.seen[7].percent, 50.0f);
    EXPECT_TRUE(exists(app));
  }
  // A retryable error answered with pause, then retry: the step passes the second time.
  std::filesystem::remove_all(app);
  {
    StandInRez lib;
    ASSERT_TRUE(lib.load(t.at("retry"), R"({"steps": 2, "failAt": 3, "errorCode": 207,
                                             "retryable": true})"));
    CallbackScript script([](const SeenRecord& r, size_t, REZProgressInfo*) {
      // The keep-alive has to be recognised first. It carries the error code as well, so with the
      // tests swapped it would be answered with pause again and again and the run would not end.
      if (r.kind == 0) return REZ_ANSWER_RETRY;
      return r.errorCode != 0 ? REZ_ANSWER_PAUSE : REZ_ANSWER_CONTINUE;
    });
    ASSERT_EQ(lib.run(script), 0);
    // With steps 2, failAt 3 is the first install report. It fails at index 5, the keep-alive
    // follows at 6, the repeated step passes at 7 and the second step at 8.
    EXPECT_EQ(script.kinds(), (std::vector<int32_t>{1, 4, 4, 2, 5, 4, 0, 4, 4}));
    // The keep-alive carries the error it waits on.
    EXPECT_EQ(script.seen[6].errorCode, 207);
    EXPECT_EQ(script.seen[6].retryable, 1);
    EXPECT_EQ(statusParam(lib.statusText(), "retries"), "1");
  }
}

TEST_F(StandInRezTest, CancelEndsWith215) {
  // A cancelled download is closed by a record of kind 3. A cancelled install ends on the record
  // that was answered, so its list stops at 4, or at 0 when it was paused.
  struct Case {
    const char* name;
    int32_t cancelAt;  // index of the record answered with cancel
    bool pauseFirst;   // answer pause there and cancel the first keep-alive
    std::vector<int32_t> kinds;
  } cases[] = {
      {"at download start", 0, false, {1, 3}},
      {"at a download report", 1, false, {1, 4, 3}},
      {"while paused in the download", 1, true, {1, 4, 0, 3}},
      {"at an install report", 7, false, {1, 4, 4, 4, 4, 2, 5, 4}},
      {"while paused in the install", 7, true, {1, 4, 4, 4, 4, 2, 5, 4, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRez lib;
    ASSERT_TRUE(lib.load(t.at("cancel" + std::to_string(n++))));
    CallbackScript script([&c](const SeenRecord& r, size_t i, REZProgressInfo*) {
      // The keep-alive is told by its kind, since it comes after the index in cancelAt. For "while
      // paused in the download" record 1 is answered with pause and record 2, the keep-alive, with
      // cancel.
      if (c.pauseFirst && r.kind == 0) return REZ_ANSWER_CANCEL;
      if (i != static_cast<size_t>(c.cancelAt)) return REZ_ANSWER_CONTINUE;
      return c.pauseFirst ? REZ_ANSWER_PAUSE : REZ_ANSWER_CANCEL;
    });
    EXPECT_EQ(lib.run(script), REZ_STATUS_DOWNLOAD_CANCELED);
    EXPECT_EQ(script.kinds(), c.kinds);
    if (script.seen.back().kind == REZ_PROGRESS_DOWNLOAD_FAILED) {
      EXPECT_EQ(script.seen.back().errorCode, REZ_STATUS_DOWNLOAD_CANCELED);
    }
    EXPECT_FALSE(exists(app));
  }
  // The share of the download done before the cancel: one of four steps.
  StandInRez lib;
  ASSERT_TRUE(lib.load(t.at("share")));
  CallbackScript script([](const SeenRecord&, size_t i, REZProgressInfo*) {
    return i == 1 ? REZ_ANSWER_CANCEL : REZ_ANSWER_CONTINUE;
  });
  ASSERT_EQ(lib.run(script), REZ_STATUS_DOWNLOAD_CANCELED);
  // Record 1 is the first of four download reports, so 1 / 4 gives 25 percent.
  EXPECT_EQ(script.seen.back().cancelShare, 25.0f);
}

TEST_F(StandInRezTest, ScenarioFromTheDataSourcePathWinsOverTheOneBesideTheLibrary) {
  // The two scenarios differ in their result, 43 beside the library and 42 in the source folder,
  // so the return code tells which one was used.
  load(R"({"steps": 1, "result": 43})");
  // The "&" in the folder name is deliberate: the data holds it as "&amp;", and the scenario is
  // found only if the path is unescaped.
  const std::string source = t.at("media & more");
  ASSERT_TRUE(
      t.write("media & more/resources/ZaruzREZ.scenario.json", R"({"steps": 1, "result": 42})"));
  const std::string data = "<?xml version=\"1.0\"?>\n<data><sourcePath>" +
                           t.at("media &amp; more") + "</sourcePath></data>\n";
  CallbackScript withData;
  EXPECT_EQ(rez.run(withData, REZ_INSTALL_MODE_ESD, "", "", data.c_str()), 42);
  EXPECT_EQ(statusParam(rez.statusText(), "scenario"),
            source + "/resources/ZaruzREZ.scenario.json");

  CallbackScript plain;
  // The same loaded library, now without data: the source path of the previous call must not
  // linger.
  EXPECT_EQ(rez.run(plain), 43);
  EXPECT_EQ(statusParam(rez.statusText(), "scenario"), t.at("private/ZaruzREZ.scenario.json"));

  // A source path without a scenario falls back to the next place.
  CallbackScript elsewhere;
  EXPECT_EQ(rez.run(elsewhere, REZ_INSTALL_MODE_ESD, "", "",
                    "<data><sourcePath>/nonexistent</sourcePath></data>"),
            43);
}

TEST_F(StandInRezTest, BadScenarioEndsTheCallWithAnError) {
  struct Case {
    const char* scenario;
    const char* problem;
  } cases[] = {
      {"{\"steps\": 2", "not JSON"},
      {R"({"step": 2})", "unknown member \"step\""},
      {R"({"steps": 2, "failAt": 5})", "\"failAt\" must be an integer from 0 to 4"},
      {R"({"retryable": "yes"})", "\"retryable\" must be true or false"},
      {R"([1, 2])", "must be a JSON object"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    StandInRez lib;
    ASSERT_TRUE(lib.load(t.at("bad" + std::to_string(n++)), c.scenario));
    CallbackScript script;
    // Loading succeeded with the bad text beside the library, so the fault surfaces in the run,
    // before the first record is sent.
    EXPECT_EQ(lib.run(script), REZ_STATUS_ERROR);
    EXPECT_TRUE(script.seen.empty());
    EXPECT_NE(statusParam(lib.statusText(), "scenarioError").find(c.problem), std::string::npos)
        << lib.statusText();
  }
}

TEST_F(StandInRezTest, EntryPointsRefuseBadArgumentsAndNestedCalls) {
  load();
  char* text = nullptr;
  rez.getInstallStatus(&text);
  EXPECT_EQ(text, nullptr) << "no status before the first call";
  // Freeing a string pointer that is null is allowed. Passing no address at all is refused, as the
  // next line shows.
  EXPECT_EQ(rez.freeString(&text), 0);
  EXPECT_EQ(rez.freeString(nullptr), REZ_STATUS_INVALID_ARGUMENTS);
  EXPECT_EQ(rez.getInstallStatus(nullptr), REZ_STATUS_INVALID_ARGUMENTS);

  void* out = nullptr;
  EXPECT_EQ(rez.startWorkflow(nullptr, &out), REZ_STATUS_INVALID_ARGUMENTS);
  // All members are zero, so the callback is null, and that alone is enough for a refusal.
  REZWorkflowParams noCallback{};
  EXPECT_EQ(rez.startWorkflow(&noCallback, &out), REZ_STATUS_INVALID_ARGUMENTS);

  void* ref = nullptr;
  char* xml = nullptr;
  EXPECT_EQ(rez.createLibraryRef(nullptr, "/x"), REZ_STATUS_INVALID_ARGUMENTS);
  EXPECT_EQ(rez.createLibraryRef(&ref, nullptr), REZ_STATUS_INVALID_ARGUMENTS);
  EXPECT_EQ(rez.getInstalledPackagesInfo(nullptr, &xml), REZ_STATUS_INVALID_LIBRARY_REF);
  // No call has successfully filled ref, so this and the next line check that releasing nothing
  // does no harm.
  rez.freeLibraryRef(&ref);
  rez.freeLibraryRef(nullptr);

  // One workflow at a time: a call from inside the callback is refused.
  int32_t nested = -1;
  StandInRez* lib = &rez;
  CallbackScript script([&](const SeenRecord&, size_t i, REZProgressInfo*) {
    if (i == 0) {
      REZWorkflowParams params{};
      // The nested call gets a valid callback. Its refusal then comes from the running workflow
      // and not from a missing argument.
      params.statusCallback = &CallbackScript::Callback;
      void* o = nullptr;
      nested = lib->startWorkflow(&params, &o);
    }
    return REZ_ANSWER_CONTINUE;
  });
  EXPECT_EQ(rez.run(script), 0);
  EXPECT_EQ(nested, REZ_STATUS_ZARUZ_INSTALLER_RUNNING);
}

TEST_F(StandInRezTest, WithoutAPrivateRootNothingIsWritten) {
  // Has to come before load(), since the marker is already written while loading.
  unsetenv("ZADARIZIZO_ROOT");
  load();
  CallbackScript script;
  EXPECT_EQ(rez.run(script), REZ_STATUS_FILE_CREATE_ERROR);
  // The whole sequence is still sent; the missing root shows only in the result and in
  // "installError".
  EXPECT_EQ(script.kinds(), kFullSequence);
  EXPECT_NE(statusParam(rez.statusText(), "installError").find("ZADARIZIZO_ROOT"),
            std::string::npos);
  EXPECT_FALSE(exists(root + "/tmp"));
}

// The installer loads a verified private copy: the scenario then comes from the
// offline layout around the host program.
TEST_F(StandInRezTest, PrivateCopyFindsTheScenarioInTheHostProgramsLayout) {
  // The smallest bundle the layout needs: a property list and the host program as its executable.
  // The program is written with mode 0755 because it is run below.
  ASSERT_TRUE(t.write("bundle/Install.app/Contents/Info.plist", "<plist/>"));
  ASSERT_TRUE(t.write("bundle/Install.app/Contents/MacOS/Install",
                      readFile(zztestbed::BinaryDir() + "/testbed/zz_testbed_rez_host"), 0755));
  zztestbed::OfflineLayoutOptions options;
  options.installerBundle = t.at("bundle/Install.app");
  options.scenarioJson = R"({"steps": 1, "result": 42})";
  std::string error;
  ASSERT_TRUE(OfflineLayout::build(options, t.at("layout"), &error)) << error;
  // The private copy, far from the layout.
  ASSERT_TRUE(t.write("copy/ZaruzREZ.dylib", readFile(t.at("layout/resources/ZaruzREZ.dylib"))));

  const std::string host = t.at("layout/Install.app/Contents/MacOS/Install");
  zzplatform::ToolResult r;
  // A separate process is needed because the search starts from the running program's place, and
  // the test program does not lie in this layout. The copy lies outside it too, with no scenario
  // beside it.
  ASSERT_EQ(zzplatform::RunTool({host, t.at("copy/ZaruzREZ.dylib")}, &r), zzplatform::kToolRunOk);
  ASSERT_EQ(r.exitStatus, 0) << r.errors;
  // The host prints "result=N" on its first line and the status XML after it, so the output is
  // split at the first line break.
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "result=42");
  EXPECT_EQ(statusParam(r.output.substr(r.output.find('\n') + 1), "scenario"),
            t.at("layout/resources/ZaruzREZ.scenario.json"));

  // No scenario anywhere: it installs.
  ASSERT_EQ(::unlink(t.at("layout/resources/ZaruzREZ.scenario.json").c_str()), 0);
  ASSERT_EQ(zzplatform::RunTool({host, t.at("copy/ZaruzREZ.dylib")}, &r), zzplatform::kToolRunOk);
  // The first run ended with 42 and installed nothing, so this one gives 0 and not the up-to-date
  // code.
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "result=0") << r.errors;
  EXPECT_TRUE(exists(app + "/Contents/MacOS/Zadarizizo"));
}

}  // namespace
