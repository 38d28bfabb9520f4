// The silent offline install end to end: the built Install program runs as a
// child process from the attached image of an offline layout, in a private
// root, with the signed stand-in product-install library. The image's
// embedded product details make it a desktop-application-only run, so
// --mode=silent takes effect. Silent runs need administrator rights.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/support/HelperProcess.h"
#include "platform/HdiutilCommand.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/OfflineLayout.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TestPaths.h"
#include "zz/InstallerVersion.h"

namespace {

namespace fs = std::filesystem;
using zevozo::testing::HelperProcess;
using zztestbed::OfflineLayout;

// The image is built with this name and then looked for under Volumes by the same name, so both
// uses have to share the one constant.
const char* const kVolume = "Zadarizizo Installer";
const char* const kInstalledDesktopApp =
    "Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/MacOS/Zadarizizo";
// The file shows that the library was loaded. Tests check that it exists after a good install and
// that it is absent when the library must be refused.
const char* const kLoadMarker = "tmp/zz-rez-loaded.marker";

// SetUp prepares a private machine root, the trust anchor and the analytics server. A test then
// attaches a layout, runs Install from it and looks at the output, the exit code and the files
// left in the root. One layout can be attached at a time, because the paths and the volume name
// are fixed.
class SilentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but the framework still calls TearDown. The
    // cleanup therefore has to work when nothing has been set up.
    if (geteuid() != 0) GTEST_SKIP() << "a silent run needs administrator rights (run as root)";
    setenv("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str(), 1);
    // Mode 01777 is that of a usual shared temporary folder: everyone may write, and the sticky
    // bit keeps users from removing each other's files.
    root.mkdirs("tmp", 01777);
    // Without it the kernel's release would count, older than any supported system.
    root.write("System/Library/CoreServices/SystemVersion.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
               "<string>10.15.7</string></dict></plist>");
    // The machine trusts the test CA, which signed the stand-in library, and
    // the test maker's name is the maker's.
    setenv("ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co", 1);
    root.mkdirs("Library/Zadarizizo/CodeSigning");
    fs::copy_file(zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem",
                  root / "Library/Zadarizizo/CodeSigning/anchors.pem");
    // Both analytics services are stand-ins on this machine.
    ASSERT_TRUE(analytics.start(zztestbed::AnalyticsServicesScript())) << analytics.error();
    // The URLs are taken after the server has started. The production and the stage variables all
    // point to it, so events arrive here whichever of the two environments the run picks.
    for (const char* name : kAnalyticsUrls) setenv(name, analytics.url("").c_str(), 1);
  }
  void TearDown() override {
    // The image is mounted below the root, so it is detached here, while the root still exists:
    // the members are destroyed only after TearDown has returned.
    detachLayout();
    unsetenv("ZADARIZIZO_CONSOLE_USER");
    unsetenv("ZADARIZIZO_CODESIGN_MAKER_NAMES");
    for (const char* name : kAnalyticsUrls) unsetenv(name);
  }

  static constexpr const char* kAnalyticsUrls[] = {
      "ZADARIZIZO_ZOZOV_URL_PROD", "ZADARIZIZO_ZOZOV_URL_STAGE", "ZADARIZIZO_INGEST_URL_PROD",
      "ZADARIZIZO_INGEST_URL_STAGE"};

  std::string volume() const { return root / (std::string("Volumes/") + kVolume); }

  // Builds the layout around the build's Install.app, packs it and attaches
  // the image under <root>/Volumes.
  void attachLayout(zztestbed::OfflineLayoutOptions options) {
    // The bundle and the volume name are set here over whatever the caller passed. The options are
    // a copy, so the caller's own object does not change.
    options.installerBundle = zztestbed::BinaryDir() + "/Install.app";
    options.volumeName = kVolume;
    root.mkdirs("Downloads");
    std::string error;
    // A failed assertion only returns from this helper, not from the test. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE so that they do not go on without a volume.
    ASSERT_TRUE(OfflineLayout::buildImage(options, root / "stage/layout",
                                          root / "Downloads/installer.dmg", &error))
        << error;
    std::string out, err;
    ASSERT_EQ(zzplatform::RunHdiutilCommand(
                  {"attach", root / "Downloads/installer.dmg", "-nobrowse", "-quiet"}, &out, &err),
              0)
        << err;
    // The flag is set before the check for the program, so that TearDown still detaches the image
    // if that check fails.
    attached = true;
    ASSERT_TRUE(fs::is_regular_file(volume() + "/Install.app/Contents/MacOS/Install"));
  }

  // Detaches the image and removes the layout, for the next case.
  void detachLayout() {
    // The guard lets a loop detach after each case and TearDown call this again without a second
    // detach.
    if (!attached) return;
    std::string out, err;
    EXPECT_EQ(zzplatform::RunHdiutilCommand({"detach", volume(), "-quiet"}, &out, &err), 0) << err;
    // The flag is cleared even when the detach reported an error, so the failure is recorded once
    // and not tried again. The folders are then removed because the next layout is built at the
    // same paths.
    attached = false;
    fs::remove_all(root / "stage");
    fs::remove_all(root / "Downloads");
  }

  // Runs Install from the volume; its standard output and exit code.
  int runInstall(std::string* out, std::vector<std::string> args = {"--mode=silent"}) {
    HelperProcess p;
    // -1 means that the program did not start or did not exit by itself, for example because a
    // signal ended it. It cannot be mistaken for an exit code, which is 0 to 255. If the start
    // fails, the output string is left as it was.
    if (!p.start(volume() + "/Install.app/Contents/MacOS/Install", args)) return -1;
    p.closeInput();
    std::string text;
    // Reading stops at the first empty line, so the text compared by the tests ends there. The
    // output is read before the wait, so a child that writes a lot is not left blocked on a full
    // pipe while the test waits for its exit.
    for (std::string line = p.readLine(); !line.empty(); line = p.readLine()) text += line + "\n";
    *out = text;
    const int status = p.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The leading slash is dropped so that the home folder can be placed under the private root:
  // "/root" becomes "root", and the log is then looked for in root/Library/Logs below it.
  static std::string homeRel() {
    struct passwd* pw = getpwuid(geteuid());
    return std::string(pw ? pw->pw_dir : "/root").substr(1);
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count as well:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  bool exists(const std::string& rel) const { return fs::exists(root / rel); }

  // The private folders that held the checked copies of the library: each
  // run removes its own before it exits.
  std::vector<std::string> privateCopiesLeft() const {
    std::vector<std::string> left;
    std::error_code ec;
    // With the error code given, a missing tmp folder yields an empty list instead of an
    // exception. The load marker in the same folder does not match, because its name starts with
    // lower-case letters.
    for (const auto& e : fs::directory_iterator(root / "tmp", ec)) {
      if (e.path().filename().string().rfind("ZZRez-", 0) == 0) left.push_back(e.path());
    }
    return left;
  }

  zztest::TempRoot root;
  zztestbed::ScriptedHttpServer analytics;
  bool attached = false;
};

TEST_F(SilentInstallTest, InstallsTheDesktopApplicationAndASecondRunFindsIt) {
  ASSERT_NO_FATAL_FAILURE(attachLayout({}));
  std::string out;
  EXPECT_EQ(runInstall(&out), 0);
  EXPECT_EQ(out, "Starting installer...\nInstallation successful.\n");
  EXPECT_TRUE(fs::is_regular_file(root / kInstalledDesktopApp));
  EXPECT_TRUE(exists(kLoadMarker)) << "the library was loaded";
  EXPECT_EQ(privateCopiesLeft(), std::vector<std::string>{});

  // The second run takes the installed application's road: no workflow.
  EXPECT_EQ(runInstall(&out), 0);
  EXPECT_EQ(out, "Starting installer...\n");
  // The log is read once, after both runs, and holds the lines of both. One lock state against two
  // endings with 0 shows that only one of the runs went through the workflow.
  const std::string log =
      zztest::TempRoot::read(root / (homeRel() + "/Library/Logs/Zadarizizo/RUV/ROZ.log"));
  EXPECT_EQ(count(log, "Performing operations for state: ACQUIRE_LOCKS"), 1u) << log;
  EXPECT_EQ(count(log, "Inside main. Application ended with 0"), 2u);
}

TEST_F(SilentInstallTest, TheLibrarysFailureIsTheExitCode) {
  struct Case {
    const char* name;
    const char* scenario;
    int exitCode;
  };
  // The codes stay below 256, since an exit status carries only eight bits. The second case marks
  // its error as retryable and still expects 207, so a silent run ends rather than waiting for
  // someone to choose a retry.
  const Case cases[] = {
      {"an error in the install phase", R"({"failAt": 6, "errorCode": 207})", 207},
      {"a retryable error is not waited on",
       R"({"failAt": 2, "errorCode": 207, "retryable": true})", 207},
      {"the workflow's result", R"({"result": 48})", 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zztestbed::OfflineLayoutOptions options;
    options.scenarioJson = c.scenario;
    ASSERT_NO_FATAL_FAILURE(attachLayout(options));
    std::string out;
    EXPECT_EQ(runInstall(&out), c.exitCode);
    EXPECT_EQ(out, "Starting installer...\nInstallation failed with error code: " +
                       std::to_string(c.exitCode) + "\n");
    EXPECT_FALSE(exists(kInstalledDesktopApp));
    EXPECT_EQ(privateCopiesLeft(), std::vector<std::string>{});
    // The volume has to be gone before the next round, which attaches another image under the same
    // name.
    detachLayout();
  }
}

TEST_F(SilentInstallTest, ACancelledInstallEndsWith215) {
  zztestbed::OfflineLayoutOptions options;
  options.scenarioJson = R"({"result": 215})";
  ASSERT_NO_FATAL_FAILURE(attachLayout(options));
  std::string out;
  EXPECT_EQ(runInstall(&out), 215);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  // What follows the first line is left open, except that it must not announce success.
  EXPECT_EQ(out.rfind("Starting installer...\n", 0), 0u) << out;
  EXPECT_EQ(out.find("Installation successful."), std::string::npos);
  EXPECT_FALSE(exists(kInstalledDesktopApp));
}

TEST_F(SilentInstallTest, ALibraryThatDoesNotVerifyIsNeverLoaded) {
  // An unsigned copy, and a signed one changed after signing.
  const std::string signedLibrary = OfflineLayout::StandInLibraryPath();
  fs::create_directories(root / "libs/unsigned");
  fs::create_directories(root / "libs/changed");
  fs::copy_file(signedLibrary, root / "libs/unsigned/ZaruzREZ.dylib");
  fs::copy_file(signedLibrary, root / "libs/changed/ZaruzREZ.dylib");
  // Only the changed copy gets a signature file beside it. The unsigned one has none, so the two
  // cases cover a missing signature and one that no longer fits.
  fs::copy_file(signedLibrary + ".sig", root / "libs/changed/ZaruzREZ.dylib.sig");
  {
    // Append mode keeps the signed bytes and adds seven more at the end. The file is closed before
    // the layout is built, so the added text is on disk when the library is packed.
    std::FILE* f = std::fopen((root / "libs/changed/ZaruzREZ.dylib").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("changed", f);
    std::fclose(f);
  }
  for (const char* which : {"unsigned", "changed"}) {
    SCOPED_TRACE(which);
    zztestbed::OfflineLayoutOptions options;
    options.library = root / (std::string("libs/") + which + "/ZaruzREZ.dylib");
    ASSERT_NO_FATAL_FAILURE(attachLayout(options));
    std::string out;
    const int code = runInstall(&out);
    // Either code is accepted, and the output must name the same one that the program returned.
    EXPECT_TRUE(code == 42 || code == 72) << code;
    EXPECT_EQ(out, "Starting installer...\nInstallation failed with error code: " +
                       std::to_string(code) + "\n");
    EXPECT_FALSE(exists(kLoadMarker)) << "nothing was loaded";
    EXPECT_FALSE(exists(kInstalledDesktopApp));
    detachLayout();
  }
}

TEST_F(SilentInstallTest, InstallsTheProductsTheLayoutCarriesWithTheSetupTool) {
  // The machine has the desktop-common setup tool; the layout carries three
  // products: one installs, one's setup fails, one lacks its driver file.
  std::string error;
  ASSERT_TRUE(OfflineLayout::InstallStandInSetupTool(root.path(), &error)) << error;
  zztestbed::OfflineLayoutOptions options;
  // The second value is the return code of the product's setup, so Beta's 3 comes back in the log.
  // The third leaves out the driver file, as for Gamma.
  options.products = {{"Alpha", 0, false}, {"Beta", 3, false}, {"Gamma", 0, true}};
  ASSERT_NO_FATAL_FAILURE(attachLayout(options));
  std::string out;
  // A product's failure is logged; the run itself goes on and succeeds.
  EXPECT_EQ(runInstall(&out), 0);
  EXPECT_EQ(out, "Starting installer...\nInstallation successful.\n");
  EXPECT_TRUE(fs::is_regular_file(root / kInstalledDesktopApp));
  const std::string products = volume() + "/products/";
  // Comparing the whole marker file shows that the setup tool ran exactly twice, as root, with
  // Alpha before Beta. Beta's failure did not stop the run, and Gamma was never launched.
  EXPECT_EQ(zztest::TempRoot::read(root / "tmp/zz-setup-launched.marker"),
            "uid=0 --install=1 --driverXML=" + products + "Alpha/Driver.xml\n"
            "uid=0 --install=1 --driverXML=" + products + "Beta/Driver.xml\n");
  const std::string log =
      zztest::TempRoot::read(root / (homeRel() + "/Library/Logs/Zadarizizo/RUV/ROZ.log"));
  EXPECT_EQ(count(log, "Successfully installed async product from " + products +
                           "Alpha/Driver.xml"),
            1u)
      << log;
  EXPECT_EQ(count(log, "Error occured while trying to install async product from " + products +
                           "Beta/Driver.xml with return code : 3"),
            1u);
  EXPECT_EQ(count(log, "Found async product entry " + products +
                           "Gamma/Driver.xml but path doesn't exist"),
            1u);
}

TEST_F(SilentInstallTest, BothAnalyticsServicesReceiveTheRunsEventsBeforeItEnds) {
  ASSERT_NO_FATAL_FAILURE(attachLayout({}));
  std::string out;
  EXPECT_EQ(runInstall(&out), 0);
  // Every event is posted before the program exits: nothing arrives later.
  std::vector<std::string> zozov;
  for (const Json::Value& post : zztestbed::RequestsTo(analytics, zztestbed::kZozovEventsPath)) {
    EXPECT_EQ(post["status"], 200);
    std::string type;
    // The parameters are pairs of name and value. An event without an eventType is listed by its
    // code alone, such as VIVO_BOOTSTRAP_DL_START, and one with it as "VIVO_SERVICE zov-launch".
    for (const Json::Value& p : post["zozov"]["params"])
      if (p[0].asString() == "eventType") type = p[1].asString();
    zozov.push_back(post["zozov"]["fields"]["eventCode"].asString() +
                    (type.empty() ? "" : " " + type));
  }
  std::vector<std::string> ingest;
  for (const Json::Value& post : zztestbed::RequestsTo(analytics, zztestbed::kIngestPath)) {
    EXPECT_EQ(post["status"], 200) << post["ingest_error"];
    // One post can carry several events. They are flattened into one list, so the comparison does
    // not depend on how the events were spread over the posts.
    for (const Json::Value& event : post["ingest"]["events"]) {
      const Json::Value& d = event["data"];
      ingest.push_back(d["event.subcategory"].asString() + "/" + d["event.type"].asString() +
                       "/" + d["event.subtype"].asString() + "/" +
                       d["event.context_guid"].asString());
    }
  }
  EXPECT_EQ(zozov, (std::vector<std::string>{
                       "VIVO_SERVICE zov-launch", "VIVO_SERVICE zov-workflow-start",
                       "VIVO_BOOTSTRAP_DL_START", "VIVO_BOOTSTRAP_DL_END",
                       "VIVO_BOOTSTRAP_INSTALL_START", "VIVO_BOOTSTRAP_INSTALL_END"}));
  // Comparing complete lists catches missing, extra and reordered events alike. The last entry
  // ends in a slash because its context guid is empty, and this success event has no counterpart
  // in the other service's list.
  EXPECT_EQ(ingest, (std::vector<std::string>{
                        "Boot Strap/click/binary/zov-launch",
                        "Boot Strap/check/rudod-installed/zov-workflow-start",
                        "DUD Install/download/start/VIVO_BOOTSTRAP_DL_START",
                        "DUD Install/download/end/VIVO_BOOTSTRAP_DL_END",
                        "DUD Install/install/start/VIVO_BOOTSTRAP_INSTALL_START",
                        "DUD Install/install/end/VIVO_BOOTSTRAP_INSTALL_END",
                        "DUD Install/success/install/"}));
  // The common fields of a silent run.
  auto posts = zztestbed::RequestsTo(analytics, zztestbed::kIngestPath);
  // The check has to stop the test here, because the next line takes the first element, which an
  // empty list does not have.
  ASSERT_FALSE(posts.empty());
  const Json::Value& first = posts[0]["ingest"]["events"][0];
  EXPECT_EQ(first["data"]["event.workflow"], "Bootstrap");
  EXPECT_EQ(first["data"]["ui.view_type"], "cli");
  EXPECT_EQ(first["data"]["source.version"], ZZ_INSTALLER_VERSION);
  EXPECT_EQ(first["data"]["env.com.name"], "ESD");  // an offline layout
  EXPECT_EQ(first["project"], "ravorezuvav-service");
}

}  // namespace
