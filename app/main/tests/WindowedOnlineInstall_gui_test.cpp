// The windowed online install end to end, on a real display (run under Xvfb),
// in a private root, against every stand-in service of the testbed: the
// Install program runs from the attached image of an online layout (the
// installer alone, its product details naming the requested product) as the
// unprivileged account "nobody"; "Continue" on the welcome page starts the
// elevated child as root through the helper daemon (on a private socket,
// allowing every caller); the stand-in sign-in page signs in; the child
// downloads the applications XML and the product-install library's package
// (its first attempt, one stream, broken off by the service; the second with
// ranged requests), checks, loads and runs the library, which installs the
// desktop application; the parent starts the desktop service, which installs
// the requested product, opens the desktop application and ends with 0; a
// copy of it then detaches the image (which the account attached) and deletes
// the downloaded image.
// The installer learns the stand-ins only through the deployment settings
// (the settings file: the parent's environment and the daemon's
// configuration); its pages are driven through the test hook library, asked
// for with "--test=". Screens and logs stay in the test's output folder
// (windowed-online-install/<suite>.<test>/).

#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/InstallerLocks.h"
#include "core/Base64.h"
#include "core/FileUtils.h"
#include "install/tests/support/DesktopServiceStandIns.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/OfflineLayout.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"
#include "testbed/RootLeftovers.h"
#include "testbed/StandInServices.h"
#include "testbed/TestFiles.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/UnixSockets.h"
#include "ui/tests/support/WindowedInstallDriver.h"

namespace {

namespace fs = std::filesystem;
using zztestbed::StandInServices;
using zzui::testing::InstallLogs;
using zzui::testing::TextTail;

constexpr const char* kOnlineVolume = "Zadarizizo Installer";
constexpr const char* kOnlineProduct = "PRODX";
constexpr const char* kOnlineDesktopApp =
    "Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/MacOS/Zadarizizo";
constexpr const char* kOnlineHelperSocket = "run/com.zaruz.ruv.installer.v2.sock";
constexpr const char* kOnlineOutput = "windowed-online-install";
// The client library's helper application, where the library looks for it
// (under the desktop-common folder), and the machine's setting that routes
// the library's stored items through it.
constexpr const char* kOnlineHelperApp =
    "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Mosk/ruvodiu_helper.app/Contents/MacOS";
constexpr const char* kOnlineKeychainRouting =
    "Library/Application Support/Zaruz/DeploymentConfigs/KeychainRouteToRuvodiU.CONFIG";

// The apps logic of the desktop service: once the installer has registered
// and moved on to wait for the product (a moment later), the requested
// product's install runs to its end.
std::string OnlineProductScenario() {
  Json::Value s;
  s["untilDeregister"] = true;
  Json::Value expect;
  expect["expect"] = "vevira.SuiteMessage.vivo.apps.registerForStatusMessages";
  expect["timeoutMs"] = 300000;
  s["steps"].append(expect);
  const struct {
    const char* status;
    const char* extra;
  } statuses[] = {{"inProgress", "<totalProgressPercent>50</totalProgressPercent>"},
                  {"Completed", ""}};
  for (const auto& status : statuses) {
    Json::Value step;
    step["send"] = "vevira.SuiteMessage.vivo.apps.status";
    step["data"] = std::string("<response><prodCode>{{PRODCode}}</prodCode><status><command>") +
                   "install</command><status>" + status.status + "</status>" + status.extra +
                   "</status></response>";
    if (s["steps"].size() == 1) step["delayMs"] = 2000;
    s["steps"].append(step);
  }
  return s.toStyledString();
}

bool OnlineLockKeysTaken(const std::string& folder) {
  const zzapp::InstallerLocks::KeyIds ids;
  for (int id : {ids.bootstrapper, ids.zov, ids.vuvaInstaller, ids.zxInstaller, ids.vud,
                 ids.ruvInstallation}) {
    const key_t key = ::ftok(folder.c_str(), id);
    if (key != -1 && ::semget(key, 0, 0) != -1) return true;
  }
  return false;
}

class WindowedOnlineInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    started_ = std::time(nullptr);
    if (::geteuid() != 0) GTEST_SKIP() << "runs the helper daemon and drops to another account";
    struct passwd* account = ::getpwnam("nobody");
    if (!account) GTEST_SKIP() << "no unprivileged account";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    home_ = std::string(account->pw_dir).substr(1);
    // One folder a test: ctest runs the suites of this file side by side,
    // and a shared folder would be emptied under a running neighbour.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // In the build tree, wherever the program runs from.
    output_ = (fs::path(zztestbed::BinaryDir()) / "app/main" / kOnlineOutput / name).string();
    std::error_code removeError;
    fs::remove_all(output_, removeError);
    fs::create_directories(output_ + "/screens");

    root_.mkdirs("tmp", 01777);
    // The installers' locks are semaphore sets keyed by this folder (its
    // inode): a fresh root's keys are nobody's yet, but a set left behind by
    // another run on a shared machine can sit on the key of a reused inode.
    // Such a folder is put aside and made anew.
    for (int i = 0; i < 20 && OnlineLockKeysTaken(root_ / "tmp"); ++i) {
      fs::rename(root_ / "tmp", root_ / ("tmp-keys-taken-" + std::to_string(i)));
      root_.mkdirs("tmp", 01777);
    }
    root_.mkdirs("run", 0755);
    root_.mkdirs("Applications", 0755);
    ASSERT_EQ(::chown(root_.mkdirs(home_).c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chown(root_.mkdirs("shots").c_str(), uid_, gid_), 0);
    root_.write("System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
                "<string>10.15.7</string></dict></plist>");
    // The machine-wide hook library, owned by root.
    const std::string hooks = root_.mkdirs("Library/Application Support/Zaruz");
    std::error_code ec;
    fs::copy_file(zztestbed::BinaryDir() + "/ui/tests/helpers/HTMLViewTester.so",
                  hooks + "/HTMLViewTester.so", ec);
    ASSERT_FALSE(ec) << ec.message();
    ::chmod((hooks + "/HTMLViewTester.so").c_str(), 0644);
    // The desktop service and its messaging library, as an earlier install
    // of the desktop-common files left them; the service plays the apps logic.
    const std::string common = root_ / zzinstall::testing::kStandInDesktopCommon;
    zzinstall::testing::placeDesktopServiceStandIns(common);
    zzinstall::testing::placeStandInFile(
        zztestbed::BinaryDir() + "/testbed/installhelper/Zaruz Installer",
        common + "/ElevationManager/Zaruz Installer", 0755);
    std::string signError;
    ASSERT_TRUE(zztestbed::SignCode(common + "/ElevationManager/Zaruz Installer",
                                    zztestbed::MakerSigningIdentity(), &signError))
        << signError;
    root_.mkdirs("zud-record", 0777);
    root_.write("zud-scenario.json", zudScenario_.empty() ? OnlineProductScenario() : zudScenario_);

    zztestbed::StandInServicesOptions options;
    options.folder = root_.mkdirs("standins");
    options.autoSignIn = true;
    options.tls = allServicesTls_;
    options.namedLocalhost = localhostServices_;
    options.tlsServices = tlsServices_;
    if (cutPackage_) {
      // Every answer for the library's package breaks off after one segment's
      // worth of bytes (the package's segments are 64 KiB): the installer's
      // first attempt, one stream of the whole file, never finishes, and its
      // second attempt fetches the package segment by segment with ranged
      // requests, which fit.
      Json::Value cut;
      cut["path"] = packagePath();
      cut["responses"][0]["body_from_path"] = true;
      cut["responses"][0]["ranges"] = true;
      cut["responses"][0]["etag"] = "\"v1\"";
      cut["responses"][0]["close_after"] = 0x10000 + 1;
      options.extraPackageRoutes = Json::FastWriter().write(cut) + ",";
    }
    for (const std::string& fault : faults_) {
      std::string error;
      ASSERT_TRUE(zztestbed::ParseStandInFault(fault, &options, &error)) << error;
    }
    ASSERT_TRUE(services_.start(options)) << services_.error();
    ASSERT_NO_FATAL_FAILURE(attachOnlineLayout());
    ASSERT_NO_FATAL_FAILURE(startDaemon());
  }

  void TearDown() override {
    install_.stop();
    daemon_.stop();
    services_.stop();
    keepOutput();
  }

  // Where the package service serves the library's package.
  static std::string packagePath() {
    zevozo::VersionParts v;
    FileUtils::getDynamicLibraryVersion(zztestbed::OfflineLayout::StandInLibraryPath(), v,
                                        nullptr);
    return "/RADOD/" + std::to_string(v.part1) + "." + std::to_string(v.part2) + "." +
           std::to_string(v.part3) + "." + std::to_string(v.part4) + "/RADOD.zip";
  }

  std::string volume() const { return root_ / (std::string("Volumes/") + kOnlineVolume); }

  // The online layout: the signed installer alone; the image's product
  // details name the requested product, installed by the desktop application.
  void attachOnlineLayout() {
    zztestbed::OfflineLayoutOptions options;
    options.installerBundle = zztestbed::BinaryDir() + "/Install.app";
    options.volumeName = kOnlineVolume;
    options.online = true;
    options.signInstaller = true;
    Json::Value details;
    details["prodcode"] = kOnlineProduct;
    details["version"] = "9.1";
    details["contextParams"]["isInAppInstaller"] = "true";
    details["contextParams"]["productName"] = "Prod X";
    if (!productSize_.empty()) {
      details["architectures"]["macuniversal"]["productSize"] = productSize_;
    }
    options.productDetailsJson = Json::FastWriter().write(details);
    if (offline_) {
      // The offline layout: its application info and the signed library
      // (with its signature) beside the installer; the default product
      // details make it a desktop-application-only run.
      options.online = false;
      options.productDetailsJson.clear();
    }
    root_.mkdirs("Downloads");
    std::string error;
    ASSERT_TRUE(zztestbed::OfflineLayout::buildImage(options, root_ / "stage/layout",
                                                     root_ / "Downloads/installer.dmg", &error))
        << error;
    // The account downloaded the image and attached it, so the run's own copy
    // (the unmount helper, as the account) can detach and delete it.
    ASSERT_EQ(::chown((root_ / "Downloads").c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chown((root_ / "Downloads/installer.dmg").c_str(), uid_, gid_), 0);
    root_.mkdirs("Volumes", 01777);
    ASSERT_EQ(::chown(root_.mkdirs("private/var/run/zadarizizo", 0755).c_str(), uid_, gid_), 0);
    zzui::testing::ProgramAsUser attach;
    std::vector<std::string> env = {"ZADARIZIZO_ROOT=" + root_.path()};
    for (const std::string& entry : sanitizerSettings()) env.push_back(entry);
    ASSERT_TRUE(attach.start({zztestbed::BinaryDir() + "/platform/zz-hdiutil", "attach",
                              root_ / "Downloads/installer.dmg", "-nobrowse", "-quiet"},
                             env, root_ / "attach.txt", uid_, gid_));
    const int attached = attach.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(attached) && WEXITSTATUS(attached) == 0)
        << zztestbed::readFile(root_ / "attach.txt");
    ASSERT_TRUE(fs::is_regular_file(volume() + "/Install.app/Contents/MacOS/Install"));
  }

  // Sanitizer settings for the programs started, as the test has them.
  static std::vector<std::string> sanitizerSettings() {
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
  }

  // The daemon's root-owned configuration: the stand-ins' settings file with
  // the daemon's own lines, the root of this test and its account allowed.
  void startDaemon() {
    std::string config = zztestbed::readFile(services_.settingsPath());
    config += "socket=" + (root_ / kOnlineHelperSocket) +
              "\nauthorizer=allow-all\nallowUser=nobody\n" +
              "env=ZADARIZIZO_ROOT=" + root_.path() + "\n" +
              // The machine's console user: Xvfb gives no seat to ask.
              "env=ZADARIZIZO_CONSOLE_USER=nobody\n";
    if (!rezScenario_.empty()) {
      const std::string scenario = root_.write("rez-scenario.json", rezScenario_);
      ::chmod(scenario.c_str(), 0644);
      config += "env=ZADARIZIZO_REZ_SCENARIO=" + scenario + "\n";
    }
    for (const std::string& entry : sanitizerSettings()) config += "env=" + entry + "\n";
    for (const std::string& entry : rootSettings_) config += "env=" + entry + "\n";
    const std::string path = root_.write("helper.conf", config);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string program = zztestbed::BinaryDir() + "/platform/tools/com.zaruz.ruv.installer.v2";
    ASSERT_TRUE(daemon_.start({program, "--config=" + path, "--listen"}, {},
                              root_ / "helper-daemon.txt"));
    ASSERT_TRUE(zztestbed::eventually(
        [&] { return zztestbed::UnixSocketListens(root_ / kOnlineHelperSocket); }))
        << zztestbed::readFile(root_ / "helper-daemon.txt");
  }

  // The parent's environment: the display, the account's home, the root and
  // the stand-ins' settings.
  std::vector<std::string> parentEnvironment() {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        std::string("DISPLAY=") + std::getenv("DISPLAY"),
        "HOME=" + (root_ / home_),
        "ZADARIZIZO_ROOT=" + root_.path(),
        "ZADARIZIZO_CONSOLE_USER=nobody",
        "ZADARIZIZO_ZUD_SCENARIO=" + (root_ / "zud-scenario.json"),
        "ZADARIZIZO_ZUD_RECORD=" + (root_ / "zud-record"),
        "ZZ_HTML_VIEW_TESTER_SOCKET=" + (root_ / "driver/page.sock")};
    std::vector<std::string> settings;
    std::string error;
    EXPECT_EQ(zztestbed::ReadStandInSettings(services_.settingsPath(), &settings, &error), 0)
        << error;
    env.insert(env.end(), settings.begin(), settings.end());
    env.insert(env.end(), windowSettings_.begin(), windowSettings_.end());
    EXPECT_TRUE(zzui::testing::AccountDisplayEnvironment(root_.path(), uid_, gid_, &env, &error))
        << error;
    return env;
  }

  // The tails of every log of the run, for a failure's message.
  std::string diagnostics() const {
    std::string text = "installer logs:\n" + TextTail(InstallLogs(root_.path()), 12000) +
                       "\ninstaller output:\n" +
                       TextTail(zztestbed::readFile(root_ / "output.txt")) +
                       "\nhelper daemon:\n" + TextTail(zztestbed::readFile(root_ / "helper-daemon.txt"));
    return text;
  }

  void screenshot(zzui::testing::PageDriver& driver, const std::string& name) {
    driver.settle();
    const std::string shot = root_ / ("shots/" + name + ".png");
    if (driver.ask("shot " + shot) != "ok") return;
    std::error_code ec;
    fs::copy_file(shot, output_ + "/screens/" + name + ".png",
                  fs::copy_options::overwrite_existing, ec);
  }

  // The Install program started as the account, asking for the test hook,
  // and its page connected to `driver` (listening on root_/driver/page.sock).
  void startOnPage(zzui::testing::PageDriver& driver) {
    ASSERT_TRUE(driver.listening());
    ASSERT_EQ(::chown((root_ / "driver/page.sock").c_str(), uid_, gid_), 0);
    ASSERT_TRUE(install_.start({volume() + "/Install.app/Contents/MacOS/Install", "--test=pages"},
                               parentEnvironment(), root_ / "output.txt", uid_, gid_));
    ASSERT_TRUE(driver.accept()) << diagnostics();
  }

  // What the page shows at one look.
  struct PageView {
    std::string screen;     // the page's current screen: "welcome", "gdpr", "progress", ...
    bool dialog = false;    // the error dialog is up
    std::string title;      // its title
    bool quitting = false;  // the quit dialog is up
    bool proxy = false;     // the proxy dialog is up
    // With a dialog up: the screen that stood under it as it opened (the
    // screen may change under an open dialog before a late look comes).
    std::string under;
    // "quit", "proxy", "dialog:<title>" or the screen.
    std::string shown() const {
      return quitting ? "quit" : proxy ? "proxy" : dialog ? "dialog:" + title : screen;
    }
  };
  using PageStep = std::function<void(const PageView&)>;

  // One look at the page, in one script: what it shows now, and what it
  // noted since the last look (its test-hook record: after each change of
  // screen or dialog, the screen, the dialog open and the error's title).
  // Separate calls could mix two moments: a screen read before the page
  // applied it with a dialog read after it opened over it.
  static Json::Value lookAt(zzui::testing::PageDriver& driver) {
    const std::string answer = driver.script(
        "(function () {"
        " var d = document, b = d.body;"
        " if (!b) return '';"
        " var open = function (id) { var e = d.getElementById(id); return !!e && !e.hidden; };"
        " return JSON.stringify({screen: b.getAttribute('data-current') || '',"
        "  error: open('errorDialog'), quit: open('quitDialog'), proxy: open('proxyDialog'),"
        "  title: open('errorDialog') ? d.getElementById('errorTitle').textContent : '',"
        "  shown: (window.zzPageRecord || []).splice(0)});"
        "})()");
    Json::Value look;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(answer);
    if (answer.empty() || !Json::parseFromStream(builder, in, &look, &errors) || !look.isObject())
      return Json::Value(Json::objectValue);
    return look;
  }

  // A view as one look or one note of the page's record gives it; the
  // screen under a dialog comes from the record of its opening (dialogOver_).
  PageView viewOf(const Json::Value& state, const std::string& dialogId) {
    PageView view;
    view.screen = state["screen"].asString();
    view.title = state["title"].asString();
    view.dialog = dialogId == "errorDialog";
    view.quitting = dialogId == "quitDialog";
    view.proxy = dialogId == "proxyDialog";
    if (dialogId.empty()) {
      openDialog_.clear();
    } else if (dialogId != openDialog_) {
      // Opened since the last look or note: over the screen shown now.
      openDialog_ = dialogId;
      dialogOver_ = view.screen;
    }
    view.under = dialogId.empty() ? "" : dialogOver_;
    return view;
  }

  // The page driver: starts the program on the page, then until it ends (or
  // `within` passes) looks at the page each time the page changes (at least
  // every `quiet`) and lets the test's `step` act on it as a person would.
  // Each new view goes into seen_ (with those the page showed between two
  // looks, from its record), with a picture "<pictures><n>-<screen or
  // dialog>" of each one looked at when `pictures` is given. True once the
  // program ended; its wait status in status_.
  bool drivePage(zzui::testing::PageDriver& driver, std::chrono::seconds within, const PageStep& step,
                 const std::optional<std::string>& pictures,
                 std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
    return zztestbed::eventually(
        [&] {
          int s = -1;
          if (::waitpid(install_.pid(), &s, WNOHANG) == install_.pid()) {
            status_ = s;
            return true;
          }
          // The program closed its end: it is ending.
          if (!driver.answering()) return false;
          const Json::Value look = lookAt(driver);
          const auto note = [&](const PageView& v) {
            if (seen_.empty() || seen_.back() != v.shown()) seen_.push_back(v.shown());
          };
          for (const Json::Value& state : look["shown"]) {
            const PageView past = viewOf(state, state["dialog"].asString());
            noted_.push_back(past.shown());
            note(past);
          }
          const std::string dialogId = look["error"].asBool()  ? "errorDialog"
                                       : look["quit"].asBool() ? "quitDialog"
                                       : look["proxy"].asBool() ? "proxyDialog"
                                                                : "";
          const PageView view = viewOf(look, dialogId);
          note(view);
          if (pictures && view.shown() != lookedAt_) {
            screenshot(driver, *pictures + std::to_string(seen_.size()) + "-" +
                                   (view.dialog ? "dialog" : view.screen));
          }
          lookedAt_ = view.shown();
          step(view);
          driver.awaitChange(quiet);
          return false;
        },
        within);
  }

  // What every run answers: the catalogue's newest version warns on this
  // machine, so the older one is taken; "Continue" on the welcome page (once)
  // asks for the elevated child; the privacy notice is accepted. True when it
  // acted.
  bool usualStep(zzui::testing::PageDriver& driver, const PageView& view) {
    if (view.dialog && view.title == "Older version available") {
      driver.script("document.getElementById('errorPrimary').click()");
    } else if (!view.dialog && view.screen == "welcome" && !continued_) {
      continued_ = true;
      driver.script("document.getElementById('welcomeContinue').click()");
    } else if (!view.dialog && view.screen == "gdpr") {
      driver.script("document.getElementById('gdprContinue').click()");
    } else {
      return false;
    }
    return true;
  }

  // What a person does who gives up at an error: the error dialog's code
  // into *code, then its quit button (whichever of the two it is); the quit
  // confirmation confirmed. True when it acted.
  bool quitAtTheError(zzui::testing::PageDriver& driver, const PageView& view, std::string* code) {
    if (view.quitting) {
      driver.script("document.getElementById('quitYes').click()");
      return true;
    }
    if (!view.dialog) return false;
    *code = driver.script("document.getElementById('errorCode').textContent");
    driver.script("['errorPrimary','errorSecondary'].map(function (id) {"
                  " return document.getElementById(id); }).filter(function (b) {"
                  " return !b.hidden && b.textContent === 'Quit'; }).forEach(function (b) {"
                  " b.click(); })");
    return true;
  }

  // The views seen, for a failure's message.
  std::string screens() const {
    std::string text;
    for (const std::string& shown : seen_) text += shown + " | ";
    return text;
  }

  // The run's logs and records, for people to look at after the test.
  void keepOutput() {
    if (output_.empty()) return;
    std::error_code ec;
    std::ofstream(output_ + "/installer-logs.txt") << InstallLogs(root_.path());
    for (const char* file : {"output.txt", "helper-daemon.txt"})
      fs::copy_file(root_ / file, output_ + "/" + file, fs::copy_options::overwrite_existing, ec);
    fs::copy(root_ / "standins/requests", output_ + "/requests",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    fs::copy(root_ / "zud-record", output_ + "/zud-record",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    fs::copy(root_ / (home_ + "/Library/Logs/Ruvodi"), output_ + "/library-logs",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    fs::copy_file(root_ / (std::string(kOnlineHelperApp) + "/journal"),
                  output_ + "/helper-journal.txt", fs::copy_options::overwrite_existing, ec);
  }

  std::vector<Json::Value> requests(StandInServices::Service service) const {
    return services_.requests(service);
  }

  // The helper application as an earlier install of the desktop application
  // left it, and the routing setting. The helper notes each command in a
  // journal beside itself (the mode, the caller and hashes of the values),
  // made here for the account, which cannot write into the root's folders.
  void placeHelperApp() {
    const std::string folder = root_.mkdirs(kOnlineHelperApp);
    std::error_code ec;
    fs::copy_file(zztestbed::BinaryDir() +
                      "/testbed/ruvodiu/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper",
                  folder + "/ruvodiu_helper", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(::chmod((folder + "/ruvodiu_helper").c_str(), 0755), 0);
    const std::string journal = root_.write(std::string(kOnlineHelperApp) + "/journal", "");
    ASSERT_EQ(::chown(journal.c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    root_.write(kOnlineKeychainRouting, "");
  }

  // The helper's commands in the order they ran: "<mode> caller=<caller>".
  std::vector<std::string> helperCommands() const {
    std::vector<std::string> commands;
    for (const std::string& line :
         zztestbed::wholeLines(zztestbed::readFile(root_ / (std::string(kOnlineHelperApp) + "/journal")))) {
      const size_t second = line.find(' ', line.find(' ') + 1);
      commands.push_back(line.substr(0, second));
    }
    return commands;
  }

  // Once the run has ended: nothing of it is left, neither a process (the
  // install helper, the unmount helper, the elevated child) nor a semaphore
  // set of it (the locks, ROZ.log's, ZAV.log's), a FIFO, a socket nothing
  // listens on or a folder in its temporary folder (the copy of the
  // installer). The processes
  // end by themselves, so they are waited for; the test's own (the stand-ins
  // and what they start) do not count. The daemon's program lies outside the
  // root, so it does not count either, but what it starts does: the elevated
  // child is the daemon's, and it may end after the parent, detaching from
  // the log file's set (which it removes as its last user) only then.
  void expectNothingLeftBehind() {
    std::set<pid_t> mine;
    for (int i = 0; i < StandInServices::kServiceCount; ++i)
      mine.insert(services_.pid(static_cast<StandInServices::Service>(i)));
    zztestbed::RootLeftovers left;
    zztestbed::eventually(
        [&] {
          left = zztestbed::FindRootLeftovers(root_.path(), started_, mine);
          return left.processes.empty();
        },
        std::chrono::seconds(30));
    // The daemon, ended as a service ends, takes its socket with it: the
    // run's sockets are all gone then.
    daemon_.stop();
    left = zztestbed::FindRootLeftovers(root_.path(), started_, mine);
    EXPECT_TRUE(left.empty()) << "left behind:\n" << left.describe() << diagnostics();
  }

  // Set by a test's constructor, before SetUp: the stand-ins' faults, the
  // stand-in product-install library's scenario (the elevated child's), the
  // desktop service's, and the requested product's size in the image's
  // product details (which weighs its share of the progress bar).
  std::vector<std::string> faults_;
  std::string rezScenario_;
  std::string zudScenario_;
  std::string productSize_;
  // Further settings of the window's environment (set in SetUp).
  std::vector<std::string> windowSettings_;
  // Further NAME=value lines of root's configuration (set in SetUp).
  std::vector<std::string> rootSettings_;
  // Stand-ins whose address names "localhost" (StandInServicesOptions).
  std::vector<std::string> localhostServices_;
  // Stand-ins served over TLS (StandInServicesOptions).
  std::vector<std::string> tlsServices_;
  // Whether every answer for the library's package breaks off after a segment
  // (the download's first attempt fails, the second succeeds).
  bool cutPackage_ = true;
  // The image holds the offline layout instead of the installer alone.
  bool offline_ = false;
  // Every stand-in service over TLS (https:// addresses).
  bool allServicesTls_ = false;
  // The page driver's record: the views in the order seen, whether the
  // welcome page was answered, the program's wait status.
  std::vector<std::string> seen_;
  // What the page's own record noted, in order (each view after a change).
  std::vector<std::string> noted_;
  // The dialog open at the last look or note, and the screen it opened over.
  std::string openDialog_;
  std::string dialogOver_;
  // What the last look saw (pictured when `pictures` is given).
  std::string lookedAt_;
  bool continued_ = false;
  int status_ = -1;
  time_t started_ = 0;
  zztest::TempRoot root_;  // ZADARIZIZO_ROOT of this process too: the image is attached under it
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string home_;
  std::string output_;
  StandInServices services_;
  zzui::testing::ProgramAsUser daemon_;
  zzui::testing::ProgramAsUser install_;
};

// The names of a service's requests, "<method> <path>" (query left out).
std::vector<std::string> OnlineRequestLines(const std::vector<Json::Value>& requests) {
  std::vector<std::string> lines;
  for (const Json::Value& r : requests) {
    const std::string target = r["target"].asString();
    lines.push_back(r["method"].asString() + " " + target.substr(0, target.find('?')));
  }
  return lines;
}

bool OnlineHas(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(WindowedOnlineInstallTest, InstallsTheRequestedProductThroughTheElevatedChild) {
  root_.mkdirs("driver");
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startOnPage(driver));

  // The pages, answered as a person would until the program ends; the
  // finished install opens the application.
  int drawnProgress = 0;  // the most of the window icon's bar seen green, in percent
  const bool ended = drivePage(
      driver, std::chrono::seconds(360),
      [&](const PageView& view) {
        std::istringstream icon(driver.ask("icon"));
        int green = 0, width = 0;
        if (icon >> green >> width && width > 0) {
          drawnProgress = std::max(drawnProgress, green * 100 / width);
        }
        if (usualStep(driver, view)) return;
        if (!view.dialog && view.screen == "complete") {
          driver.script("document.getElementById('openZOR').click()");
        }
      },
      "");
  const std::string screens = this->screens();
  ASSERT_TRUE(ended) << "screens: " << screens << "\n" << diagnostics();
  install_.forget();
  ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status_), 0) << "screens: " << screens << "\n" << diagnostics();
  EXPECT_TRUE(OnlineHas(seen_, "welcome")) << screens;
  EXPECT_TRUE(OnlineHas(seen_, "complete")) << screens;
  // The window's icon showed the install's progress.
  EXPECT_GT(drawnProgress, 0);

  // The run's copy detached the image once the program had gone, deleted the
  // downloaded image (an online one) and its own folder.
  EXPECT_TRUE(
      zztestbed::eventually([&] { return !fs::exists(volume()); }, std::chrono::seconds(60)))
      << diagnostics();
  EXPECT_TRUE(zztestbed::eventually(
      [&] { return !fs::exists(root_ / "Downloads/installer.dmg"); }, std::chrono::seconds(60)))
      << diagnostics();

  // The parent ran as the account; the helper daemon started the child as root.
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(zztestbed::readFile(root_ / "helper-daemon.txt").find("<result>Success</result>"),
            std::string::npos);
  EXPECT_NE(logs.find("| Admin | VURO | WorkflowManager |  | VURO | "), std::string::npos);

  // A good run raises no false alarm, and leaves nothing behind.
  EXPECT_EQ(logs.find("Opening write pipe failed"), std::string::npos);
  expectNothingLeftBehind();

  // Signed in at the identity stand-in: its page, the device grant of the
  // token it handed out, and the device token kept for the account.
  const std::vector<std::string> identity =
      OnlineRequestLines(requests(StandInServices::kIdentity));
  EXPECT_TRUE(OnlineHas(identity, "GET /signin"));
  bool deviceGrant = false;
  for (const Json::Value& r : requests(StandInServices::kIdentity)) {
    if (r["body"].asString().find("grant_type=device") != std::string::npos) deviceGrant = true;
  }
  EXPECT_TRUE(deviceGrant);
  EXPECT_NE(logs.find("Inside _storeDeviceToken success"), std::string::npos);

  // The applications XML, then the library's package: its first answer broke
  // off, the rest came by ranged requests, and the package was checked.
  const std::vector<std::string> package = OnlineRequestLines(requests(StandInServices::kPackage));
  EXPECT_TRUE(OnlineHas(package, "GET /core/v1/applications"));
  int ranged = 0;
  for (const Json::Value& r : requests(StandInServices::kPackage)) {
    if (r["target"].asString() != packagePath()) continue;
    for (const Json::Value& h : r["headers"]) {
      if (h[0].asString() == "Range") ++ranged;
    }
  }
  EXPECT_GE(ranged, 1) << screens;
  EXPECT_TRUE(logs.find("REZ") != std::string::npos);

  // The library was checked, loaded and run; the desktop application and the
  // product are installed, and the application was opened as the account.
  EXPECT_TRUE(fs::exists(root_ / "tmp/zz-rez-loaded.marker")) << "the library was loaded";
  EXPECT_TRUE(fs::is_regular_file(root_ / kOnlineDesktopApp));
  EXPECT_EQ(zztestbed::readFile(root_ / "zud-record/done"), "ok\n");
  const std::string launched = zztestbed::readFile(root_ / "tmp/zz-zadarizizo-launched.marker");
  EXPECT_EQ(launched.rfind("uid=" + std::to_string(uid_) + " ", 0), 0u) << launched;
  // The product file at each launch: the desktop service is asked for the
  // product and given no reference products; the desktop application, which
  // installed it already, the reference products and no product.
  const std::string zudInfo = zztestbed::readFile(root_ / "zud-record/productInfo.xml");
  EXPECT_NE(zudInfo.find("<PRODCode>PRODX</PRODCode>"), std::string::npos) << zudInfo;
  EXPECT_EQ(zudInfo.find("<refProductList"), std::string::npos) << zudInfo;
  const std::string appInfo = zztestbed::readFile(root_ / "tmp/zz-zadarizizo-productInfo.xml");
  EXPECT_NE(appInfo.find("<refProductList"), std::string::npos) << appInfo;
  EXPECT_EQ(appInfo.find("<PRODCode>"), std::string::npos) << appInfo;

  // Both analytics services heard the run: sign-in, download, install, launch.
  std::vector<std::string> zozov;
  for (const Json::Value& post : requests(StandInServices::kZozov)) {
    zozov.push_back(post["zozov"]["fields"]["eventCode"].asString());
    for (const Json::Value& p : post["zozov"]["params"]) {
      if (p[0].asString() == "eventType") zozov.back() += " " + p[1].asString();
    }
  }
  std::vector<std::string> ingest;
  for (const Json::Value& post : requests(StandInServices::kIngest)) {
    for (const Json::Value& event : post["ingest"]["events"]) {
      const Json::Value& d = event["data"];
      ingest.push_back(d["event.subcategory"].asString() + "/" + d["event.type"].asString() +
                       "/" + d["event.subtype"].asString());
    }
  }
  std::string zozovText, ingestText;
  for (const auto& e : zozov) zozovText += e + "\n";
  for (const auto& e : ingest) ingestText += e + "\n";
  // The window loaded once.
  EXPECT_EQ(std::count(zozov.begin(), zozov.end(), "VIVO_SERVICE zov-window-load"), 1) << zozovText;
  int windowLoads = 0;
  for (const Json::Value& post : requests(StandInServices::kIngest)) {
    for (const Json::Value& event : post["ingest"]["events"]) {
      if (event["data"]["event.context_guid"].asString() == "zov-window-load") ++windowLoads;
    }
  }
  EXPECT_EQ(windowLoads, 1) << ingestText;
  for (const char* event : {"VIVO_SERVICE zov-login", "VIVO_BOOTSTRAP_DL_START",
                            "VIVO_BOOTSTRAP_DL_END", "VIVO_BOOTSTRAP_INSTALL_START",
                            "VIVO_BOOTSTRAP_INSTALL_END"}) {
    EXPECT_TRUE(OnlineHas(zozov, event)) << event << "\n" << zozovText;
  }
  for (const char* event : {"VORIRO/success/signin", "DUD Update/download/start",
                            "DUD Update/download/end", "DUD Update/install/end",
                            "UserSignals:ZOR-Installed/click/open"}) {
    EXPECT_TRUE(OnlineHas(ingest, event)) << event << "\n" << ingestText;
  }
}

// The same install with the client library's helper application in place and
// a person at the main screen: the survey is answered (a listed answer, then
// an answer of the user's own), its summary hands the answers over, the
// onboarding cards are looked through, and only then is the application
// opened. The answers reach the content service once; the page's reports
// reach the ingest service. The library tells the helper who signed in after
// each principal save and keeps its stored items through it.
TEST_F(WindowedOnlineInstallTest, AnswersTheSurveyAndTellsTheHelperWhoSignedIn) {
  ASSERT_NO_FATAL_FAILURE(placeHelperApp());
  root_.mkdirs("driver");
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startOnPage(driver));

  const auto shown = [&](const std::string& id) {
    return driver.script("document.getElementById('" + id + "').offsetParent !== null ? 'yes' : 'no'") ==
           "yes";
  };
  bool surveyShot = false;
  bool summaryDone = false;
  int cards = 0;
  const bool ended = drivePage(
      driver, std::chrono::seconds(360),
      [&](const PageView& view) {
        if (usualStep(driver, view)) return;
        const bool dialog = view.dialog;
        if (!dialog && shown("surveyQuestion")) {
          if (!surveyShot) {
            surveyShot = true;
            screenshot(driver, "survey");
          }
          if (driver.script("document.getElementById('surveyOtherOpen') ? 'yes' : 'no'") == "yes") {
            driver.script("document.getElementById('surveyOtherOpen').click();"
                          "document.getElementById('surveyOtherText').value = 'Photos';"
                          "document.getElementById('surveyOtherSend').click()");
          } else {
            driver.script("document.querySelector('#surveyAnswers .answer').click()");
          }
        } else if (!dialog && shown("surveySummary")) {
          screenshot(driver, "survey-summary");
          summaryDone = true;
          driver.script("document.getElementById('surveyContinue').click()");
        } else if (!dialog && shown("onboardingCard")) {
          if (++cards == 1) screenshot(driver, "onboarding");
          driver.script("document.getElementById('onboardingNext').click()");
        } else if (!dialog && view.screen == "complete" && summaryDone && cards > 0 &&
                   !shown("engagement")) {
          driver.script("document.getElementById('openZOR').click()");
        }
      },
      "helper-");
  const std::string screens = this->screens();
  ASSERT_TRUE(ended) << "screens: " << screens << "\n" << diagnostics();
  install_.forget();
  ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status_), 0) << "screens: " << screens << "\n" << diagnostics();
  EXPECT_TRUE(summaryDone) << screens;
  // The cards go on screen after the summary; the install may end (and the
  // application open) before the person has looked through all three.
  EXPECT_GE(cards, 1) << screens;

  // The answers, posted once, as the summary showed them.
  std::vector<Json::Value> posted;
  for (const Json::Value& r : requests(StandInServices::kContent)) {
    if (r["content"]["kind"].asString() == "answers") posted.push_back(r);
  }
  ASSERT_EQ(posted.size(), 1u) << diagnostics();
  EXPECT_EQ(posted[0]["content_error"].asString(), "");
  EXPECT_EQ(posted[0]["content"]["context"].asString(), kOnlineProduct);
  const Json::Value& answers = posted[0]["content"]["answers"];
  EXPECT_EQ(answers["id"].asString(), "intent-v1");
  ASSERT_EQ(answers["answers"].size(), 2u) << answers.toStyledString();
  EXPECT_EQ(answers["answers"][0]["questionId"].asString(), "q1");
  EXPECT_EQ(answers["answers"][0]["answerId"].asString(), "work");
  EXPECT_EQ(answers["answers"][1]["questionId"].asString(), "q2");
  EXPECT_EQ(answers["answers"][1]["somethingElse"].asString(), "Photos");

  // What the page reported, as the ingest service heard it; no "answers not
  // JSON" error.
  std::vector<std::string> ingest;
  for (const Json::Value& post : requests(StandInServices::kIngest)) {
    for (const Json::Value& event : post["ingest"]["events"]) {
      const Json::Value& d = event["data"];
      std::string line = d["event.subcategory"].asString() + "/" + d["event.type"].asString() +
                         "/" + d["event.subtype"].asString();
      if (d.isMember("event.error_code")) line += " error " + d["event.error_code"].asString();
      ingest.push_back(line);
    }
  }
  std::string ingestText;
  for (const auto& e : ingest) ingestText += e + "\n";
  std::vector<const char*> reported = {
      "Intent:Work/render/preferences", "Intent:Work/click/continue",
      "Intent:Experience/click/something-else", "UserSignals:Summary/render/component",
      "UserSignals/api/response", "Onboarding/render/screen", "Onboarding/render/card"};
  if (cards > 1) reported.push_back("Onboarding/click/next");
  if (cards == 3) reported.push_back("Onboarding/click/done");
  for (const char* event : reported) {
    EXPECT_TRUE(OnlineHas(ingest, event)) << event << "\n" << ingestText;
  }
  for (const std::string& e : ingest) EXPECT_EQ(e.find("error 712"), std::string::npos) << e;

  // The helper: told who signed in after each principal save (the sign-in
  // and the save after the install), and asked for the stored items; one
  // device grant for the whole run.
  const std::vector<std::string> helper = helperCommands();
  std::string helperText;
  for (const auto& c : helper) helperText += c + "\n";
  const std::string caller = "caller=ZadarizizoInstaller12.1";
  EXPECT_EQ(std::count(helper.begin(), helper.end(), "updateidentity " + caller), 2)
      << helperText;
  EXPECT_TRUE(OnlineHas(helper, "savetostorage " + caller)) << helperText;
  EXPECT_TRUE(OnlineHas(helper, "getitemfromstorage " + caller)) << helperText;
  int deviceGrants = 0;
  for (const Json::Value& r : requests(StandInServices::kIdentity)) {
    if (r["body"].asString().find("grant_type=device") != std::string::npos) ++deviceGrants;
  }
  EXPECT_EQ(deviceGrants, 1);
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(logs.find("Inside _storeDeviceToken success"), std::string::npos);
  const std::string library = zztestbed::readFile(
      root_ / (home_ + "/Library/Logs/Ruvodi/RuvodiClient_ZadarizizoInstaller12.1.log"));
  EXPECT_NE(library.find("Successfully saved principal"), std::string::npos);
  EXPECT_EQ(library.find("Unable to get RuvodiU Path"), std::string::npos);
}

// The refused sign-ins: the identity service refuses at once (deny), or
// refuses the device token its page handed out (invalid-grant). Each ends in
// the network error's dialog within the sign-in's retries, with the refusal
// logged at error level, instead of a loop or a long wait.
class WindowedOnlineRefusedSignInTest : public WindowedOnlineInstallTest,
                                        public ::testing::WithParamInterface<const char*> {
 protected:
  WindowedOnlineRefusedSignInTest() { faults_ = {GetParam()}; }
};

TEST_P(WindowedOnlineRefusedSignInTest, EndsInTheErrorWithItsCauseLogged) {
  root_.mkdirs("driver");
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startOnPage(driver));
  std::string code;
  const bool ended = drivePage(
      driver, std::chrono::seconds(240),
      [&](const PageView& view) {
        if (view.quitting || !usualStep(driver, view)) quitAtTheError(driver, view, &code);
      },
      "refused-");
  const std::string screens = this->screens();
  ASSERT_TRUE(ended) << "screens: " << screens << "\n" << diagnostics();
  install_.forget();
  ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status_), 215) << "screens: " << screens << "\n" << diagnostics();
  EXPECT_NE(code.find("206"), std::string::npos) << code << "\n" << screens;

  const std::string logs = InstallLogs(root_.path());
  int authorizations = 0;
  for (const Json::Value& r : requests(StandInServices::kIdentity)) {
    if (r["target"].asString().rfind(zztestbed::kDovAuthorizePath, 0) == 0) ++authorizations;
  }
  if (std::string(GetParam()) == "identity=deny") {
    // The first attempt and the sign-in's three reloads, no more.
    EXPECT_LE(authorizations, 4) << screens;
    EXPECT_NE(logs.find("The sign-in flow ended in an error: access_denied"), std::string::npos);
  } else {
    EXPECT_EQ(authorizations, 1) << screens;
    // The library's own status reached the front end, not its wait's end.
    EXPECT_NE(logs.find("StoreDeviceToken API failed with "), std::string::npos) << TextTail(logs, 6000);
    EXPECT_EQ(logs.find("StoreDeviceToken API failed with -1 code"), std::string::npos);
  }
  // Nothing left behind after an error either.
  expectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowedOnlineRefusedSignInTest,
                         ::testing::Values("identity=deny", "identity=invalid-grant"));

// Nothing answers at the web-workflow service's address: the start-up's way
// to the sign-in workflow fails (the machine seems offline), and the window
// ends in the network error (206) before the welcome page is shown. The
// error's own live check then reaches the download service, so the message
// is the server's ("Server unreachable"), not the missing connection's.
class WindowedOnlineWorkflowDownTest : public WindowedOnlineInstallTest {
 protected:
  WindowedOnlineWorkflowDownTest() { faults_ = {"workflow=down"}; }
};

TEST_F(WindowedOnlineWorkflowDownTest, EndsInTheNetworkErrorBeforeTheWelcomePage) {
  root_.mkdirs("driver");
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startOnPage(driver));
  std::string code;
  std::string title;
  const bool ended = drivePage(
      driver, std::chrono::seconds(240),
      [&](const PageView& view) {
        if (view.dialog && title.empty()) title = view.title;
        quitAtTheError(driver, view, &code);
      },
      std::nullopt);
  const std::string screens = this->screens();
  ASSERT_TRUE(ended) << "screens: " << screens << "\n" << diagnostics();
  install_.forget();
  ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status_), 215) << "screens: " << screens << "\n" << diagnostics();
  EXPECT_NE(code.find("206"), std::string::npos) << code << "\n" << screens;
  EXPECT_EQ(title, "Server unreachable") << screens;
  EXPECT_FALSE(OnlineHas(seen_, "welcome")) << screens;
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(logs.find("Inside _WorkflowReadyCallback Network error occured MACHINE_OFFLINE"),
            std::string::npos)
      << TextTail(logs, 6000);
  expectNothingLeftBehind();
}

// The paced install, as the demo runs it: the requested product has its size
// in the image's product details (the bar weighs the desktop application 2 %,
// its set-up 10 % and the product 88 %), and the stand-ins work at the pace
// those weights give them (testbed/rez/paced.scenario.json,
// testbed/zud/paced-scenario.json: the library's 2 % in under two seconds,
// the product's install in steps of 5 % every 3 s). The bar rises with them,
// and the time left the page shows, once the estimate's rules allow, is what
// the pace the installer measured gives for the rest: no more than the rest
// takes at the pace since the progress began (the progress shown over the
// time counted), no less than the stand-in needs for the rest at its own
// pace. The time that was really left is no measure: a busy machine slows
// the installer's own steps, not the stand-in's, and an install that took
// half a minute for its first 2 % rightly expects the rest to take long too.
class WindowedOnlinePacedInstallTest : public WindowedOnlineInstallTest {
 protected:
  WindowedOnlinePacedInstallTest() {
    rezScenario_ = zztestbed::readFile(zztestbed::SourceDir() + "/testbed/rez/paced.scenario.json");
    zudScenario_ = zztestbed::readFile(zztestbed::SourceDir() + "/testbed/zud/paced-scenario.json");
    productSize_ = "1250000000";
    // The download reports no progress: a long one would count in the
    // estimate as a slow install.
    cutPackage_ = false;
  }

  // The fastest the desktop service's stand-in serves the product, in percent
  // of the bar a second: its largest step over its shortest wait before a
  // report, at the product's share of the bar. 0 when the scenario has none.
  double standInPace() const {
    static constexpr double kProductShare = 0.88;
    Json::Value scenario;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(zudScenario_);
    if (!Json::parseFromStream(builder, in, &scenario, &errors)) return 0;
    const std::string tag = "<totalProgressPercent>";
    int last = 0, step = 0, wait = 0;
    for (const Json::Value& s : scenario["steps"]) {
      if (!s.isMember("send")) continue;
      const int delay = s["delayMs"].asInt();
      if (delay > 0 && (wait == 0 || delay < wait)) wait = delay;
      const std::string data = s["data"].asString();
      const size_t at = data.find(tag);
      const int percent = at == std::string::npos ? 100 : std::atoi(data.c_str() + at + tag.size());
      step = std::max(step, percent - last);
      last = percent;
    }
    return wait > 0 ? step * kProductShare * 1000.0 / wait : 0;
  }
};

// The lower bound of the range the estimate gives for `secondsLeft`: 2n (to
// 2n + 2) with n = (r + 60) x 1.1 / 60 x 0.5, in single precision.
int PacedEstimate(double secondsLeft) {
  const float x = (static_cast<float>(secondsLeft) + 60.0f) * 1.1f / 60.0f * 0.5f;
  return 2 * static_cast<int>(x);
}

TEST_F(WindowedOnlinePacedInstallTest, TheTimeLeftShownIsWhatTheMeasuredPaceLeaves) {
  ASSERT_FALSE(rezScenario_.empty());
  ASSERT_FALSE(zudScenario_.empty());
  const double pace = standInPace();
  ASSERT_GT(pace, 0) << zudScenario_;
  root_.mkdirs("driver");
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startOnPage(driver));
  using Clock = std::chrono::steady_clock;
  struct Seen {
    double counted = 0;  // seconds since the installer's clock could have started, at most
    double progress = 0;
    int min = 0, max = 0;
    std::string text;
  };
  std::vector<Seen> estimates;  // at two points after the estimate's first half minute
  // The installer counts the install's time from its main screen, which only
  // the answer to the welcome page, or to the privacy notice after it,
  // brings: the first click on the later of the two comes before it.
  Clock::time_point countFrom{}, progressFrom{};
  std::string answered;
  bool done = false;
  const bool ended = drivePage(
      driver, std::chrono::seconds(420),
      [&](const PageView& view) {
        const Clock::time_point now = Clock::now();
        const std::string& screen = view.screen;
        const bool dialog = view.dialog;
        const int percent = std::atoi(
            driver.script("document.getElementById('progressBar').getAttribute('aria-valuenow')").c_str());
        if (usualStep(driver, view)) {
          if (!dialog && progressFrom == Clock::time_point{} && screen != answered) {
            countFrom = now;
            answered = screen;
          }
        } else if (!dialog && screen == "progress") {
          if (progressFrom == Clock::time_point{}) progressFrom = now;
          // The bar's progress and the time left of one update, in one look.
          const std::string look = driver.script(
              "document.getElementById('progressFill').style.width + '|' +"
              " document.getElementById('timeLeft').textContent");
          const Clock::time_point read = Clock::now();
          const size_t bar = look.find('|');
          Seen seen;
          seen.counted = std::chrono::duration<double>(read - countFrom).count();
          seen.progress = std::strtod(look.c_str(), nullptr);
          seen.text = bar == std::string::npos ? look : look.substr(bar + 1);
          const bool parsed =
              std::sscanf(seen.text.c_str(), "About %d to %d minutes left", &seen.min, &seen.max) == 2;
          // The first after 35 s of progress, the second 10 s later.
          const auto since = now - progressFrom;
          const auto wanted = std::chrono::seconds(estimates.empty() ? 35 : 45);
          if (parsed && estimates.size() < 2 && since >= wanted && percent < 100 &&
              seen.progress > 0 && seen.progress < 100) {
            estimates.push_back(seen);
            screenshot(driver, "paced-time-left-" + std::to_string(estimates.size()));
          }
        }
        if (!dialog && (percent >= 100 || screen == "complete")) done = true;
        if (!dialog && screen == "complete") {
          driver.script("document.getElementById('openZOR').click()");
        }
      },
      std::nullopt, std::chrono::milliseconds(250));
  ASSERT_TRUE(ended) << diagnostics();
  install_.forget();
  ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status_), 0) << diagnostics();
  ASSERT_TRUE(done) << "the install never finished on the page";
  ASSERT_NE(countFrom, Clock::time_point{}) << "no answer brought the main screen";
  ASSERT_EQ(estimates.size(), 2u) << "the time left showed too rarely\n" << diagnostics();
  for (const Seen& seen : estimates) {
    const double p = seen.progress;
    // The installer counts whole seconds: at most one more than have passed.
    const double measured = (100 - p) * (seen.counted + 1) / p;
    // Only a slow start leaves much to do after the first half minute, and a
    // slow start measures a pace below the stand-in's.
    const double standIn = (100 - p) / pace;
    SCOPED_TRACE("shown \"" + seen.text + "\" at " + std::to_string(p) + " % after at most " +
                 std::to_string(seen.counted) + " s");
    EXPECT_EQ(seen.max, seen.min + 2);
    EXPECT_LE(seen.min, PacedEstimate(measured)) << "the pace measured leaves " << measured << " s";
    EXPECT_GE(seen.min, PacedEstimate(standIn)) << "the stand-in needs " << standIn << " s";
  }

  // The progress the parent sent the page rose with the stand-ins' reports,
  // not in a few jumps.
  const std::string logs = InstallLogs(root_.path());
  const std::string marker = "updateProgress Msg send with progress : ";
  double last = -1;
  int rises = 0;
  for (size_t at = logs.find(marker); at != std::string::npos; at = logs.find(marker, at + 1)) {
    const double p = std::strtod(logs.c_str() + at + marker.size(), nullptr);
    if (p > last) ++rises;
    last = std::max(last, p);
  }
  EXPECT_GE(rises, 20) << TextTail(logs, 6000);
}

// The windowed install behind a proxy that only the window's environment
// names (http_proxy, https_proxy): the elevated child, root through the
// helper daemon, whose environment is the daemon's configuration alone, is
// handed the window's proxy on its command line and fetches the applications
// XML and the library's package through it, as the window's own requests go.
class WindowedOnlineProxyInstallTest : public WindowedOnlineInstallTest {
 protected:
  void SetUp() override {
    // The proxy's address goes into the window's environment, which the
    // fixture's SetUp does not read yet: the program starts in the test.
    zztestbed::ScriptedHttpServer::Options options;
    options.proxy = true;
    options.requestLog = root_ / "proxy-requests.log";
    ASSERT_TRUE(proxy_.start(proxyScript_, options)) << proxy_.error();
    const std::string address =
        "http://" + proxyUserInfo_ + "127.0.0.1:" + std::to_string(proxy_.port());
    windowSettings_ = {"http_proxy=" + address,
                       "https_proxy=" + (httpsProxy_.empty() ? address : httpsProxy_)};
    if (!localhostServices_.empty()) windowSettings_.push_back("no_proxy=localhost");
    WindowedOnlineInstallTest::SetUp();
  }
  void TearDown() override {
    WindowedOnlineInstallTest::TearDown();
    proxy_.stop();
    std::error_code ec;
    if (!output_.empty())
      fs::copy_file(root_ / "proxy-requests.log", output_ + "/proxy-requests.log",
                    fs::copy_options::overwrite_existing, ec);
  }

  // The proxy dialog's line for a proxy of the test (all on 127.0.0.1).
  static std::string asking(int port) {
    return "The proxy server 127.0.0.1 port " + std::to_string(port) +
           " asks for a user name and password.";
  }

  // "127.0.0.1:<port>" of a service.
  std::string hostPort(StandInServices::Service service) const {
    const std::string base = services_.baseUrl(service);
    return base.substr(base.find("://") + 3);
  }

  // Runs the install to its end; the proxy dialog is answered with the next
  // pair of `answers` (the last one repeating), each answer counted. The end
  // is the completion page, or the launch straight from the progress when
  // `finalScreen` says so.
  void installAnswering(const std::vector<std::pair<std::string, std::string>>& answers,
                        const std::string& finalScreen = "complete") {
    root_.mkdirs("driver");
    zzui::testing::PageDriver driver(root_ / "driver/page.sock");
    ASSERT_NO_FATAL_FAILURE(startOnPage(driver));
    const bool ended = drivePage(
        driver, std::chrono::seconds(360),
        [&](const PageView& view) {
          if (view.proxy) {
            // The page closes the dialog as it sends the answer: seen open
            // again, it asks again.
            promptedOver_.push_back(view.under);
            promptLines_.push_back(driver.script(
                "(function () { var a = document.getElementById('proxyAsking');"
                " return a.hidden ? '' : a.textContent; })()"));
            ASSERT_FALSE(answers.empty()) << "the proxy dialog was not expected";
            const auto& answer = answers[std::min(promptedOver_.size(), answers.size()) - 1];
            driver.script("document.getElementById('proxyUser').value = '" + answer.first +
                          "'; document.getElementById('proxyPassword').value = '" + answer.second +
                          "'; document.getElementById('proxyLogin').click()");
            return;
          }
          if (usualStep(driver, view)) return;
          if (!view.dialog && view.screen == "complete") {
            driver.script("document.getElementById('openZOR').click()");
          }
        },
        std::nullopt);
    const std::string screens = this->screens();
    ASSERT_TRUE(ended) << "screens: " << screens << "\n" << diagnostics();
    install_.forget();
    ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
    EXPECT_EQ(WEXITSTATUS(status_), 0) << "screens: " << screens << "\n" << diagnostics();
    EXPECT_TRUE(OnlineHas(seen_, finalScreen)) << screens;
    EXPECT_TRUE(fs::exists(root_ / "tmp/zz-rez-loaded.marker")) << "the library was loaded";
  }

  // Set by a test's constructor: the proxy's script (ScriptedHttpServer's
  // proxy mode) and the "user:password@" its address carries in the window's
  // setting.
  std::string proxyScript_ = "{}";
  std::string proxyUserInfo_;
  // The window's https_proxy where it is not the same proxy.
  std::string httpsProxy_;
  // The screens the proxy dialog opened over, one entry an answer.
  std::vector<std::string> promptedOver_;
  // The line naming the proxy each of those dialogs asked for ("" for none).
  std::vector<std::string> promptLines_;
  zztestbed::ScriptedHttpServer proxy_;
};

TEST_F(WindowedOnlineProxyInstallTest, TheElevatedChildGoesThroughTheWindowsProxy) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({}));
  EXPECT_TRUE(promptedOver_.empty()) << screens();

  // The child was handed the window's proxy in the daemon's request, and
  // used it.
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy_.port());
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(logs.find("<cmdArg>--httpProxy=" + address + "</cmdArg>"), std::string::npos);
  EXPECT_NE(logs.find("Proxy handed over by the parent: http " + address + ", https " + address),
            std::string::npos)
      << TextTail(logs, 6000);
  int childDirect = 0;  // the child's requests that found no proxy
  std::string firstDirect;
  std::istringstream lines(logs);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("| Admin |") == std::string::npos ||
        line.find("No default proxy present on machine") == std::string::npos)
      continue;
    if (++childDirect == 1) firstDirect = line;
  }
  EXPECT_EQ(childDirect, 0) << firstDirect;

  // Each request as the proxy saw it and as the service did: the
  // applications XML and every request for the library's package came
  // through the proxy, none directly.
  std::map<std::string, int> proxied;  // "<service> <method> <path>"
  std::map<std::string, int> received;
  for (int i = 0; i < StandInServices::kServiceCount; ++i) {
    const auto service = static_cast<StandInServices::Service>(i);
    const std::string prefix = "http://" + hostPort(service);
    for (const Json::Value& r : proxy_.requests()) {
      const std::string target = r["target"].asString();
      if (target.rfind(prefix + "/", 0) != 0) continue;
      const std::string path = target.substr(prefix.size());
      ++proxied[std::string(StandInServices::Name(service)) + " " + r["method"].asString() + " " +
                path.substr(0, path.find('?'))];
    }
    for (const std::string& line : OnlineRequestLines(requests(service)))
      ++received[std::string(StandInServices::Name(service)) + " " + line];
  }
  const std::string applications =
      std::string("package GET ") + StandInServices::kApplicationsPath;
  const std::string package = "package GET " + packagePath();
  std::string table = "request: through the proxy / direct\n";
  for (const auto& [request, count] : received) {
    const int through = proxied.count(request) ? proxied[request] : 0;
    table += request + ": " + std::to_string(through) + " / " + std::to_string(count - through) +
             "\n";
  }
  std::ofstream(output_ + "/proxy-counts.txt") << table;
  EXPECT_GE(proxied[applications], 1) << table;
  EXPECT_EQ(proxied[applications], received[applications]) << table;
  EXPECT_GE(proxied[package], 2) << table;  // the broken first answer and the ranges
  EXPECT_EQ(proxied[package], received[package]) << table;
  expectNothingLeftBehind();
}

// The windowed install behind a proxy that asks for a password (Basic), on a
// machine whose services that proxy alone reaches, as a user meets one: the
// window's environment names the proxy, with or without the user's
// credentials. Every request of both processes goes through the proxy with
// them, sent only after the proxy's 407; the password reaches no log.
class WindowedOnlineBasicProxyTest : public WindowedOnlineProxyInstallTest {
 protected:
  static constexpr const char* kProxyUser = "proxy-user";
  static constexpr const char* kProxyPassword = "p@ss:w0rd";

  WindowedOnlineBasicProxyTest() {
    Json::Value script;
    script["auth"] = "basic";
    script["user"] = kProxyUser;
    script["password"] = kProxyPassword;
    proxyScript_ = Json::FastWriter().write(script);
  }

  // When the user's last answer to the proxy dialog was taken (the line
  // "Executing UI action: 1" of the workflow that asked, the window's or the
  // child's, as seconds since the epoch); 0 when nobody was asked.
  double lastAnswerTaken() const {
    double last = 0;
    std::istringstream lines(InstallLogs(root_.path()));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Executing UI action: 1") == std::string::npos) continue;
      struct tm t = {};
      int millis = 0;
      if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d:%d", &t.tm_mon, &t.tm_mday, &t.tm_year,
                      &t.tm_hour, &t.tm_min, &t.tm_sec, &millis) != 7)
        continue;
      t.tm_mon -= 1;
      t.tm_year += 100;
      t.tm_isdst = -1;
      last = std::max(last, static_cast<double>(std::mktime(&t)) + millis / 1000.0);
    }
    return last;
  }

  // Every request a service (but the exempt ones) received came through the
  // proxy with the credentials it accepts, none directly; and once the user's
  // credentials were known (from the start, or from the window's last answer
  // to the proxy dialog), every request the proxy refused (its 407) was
  // followed by the same one with them: nothing was refused for want of
  // them. Returns the table, one line a request.
  std::string expectEveryRequestThroughTheProxyWithCredentials() {
    const double known = lastAnswerTaken();
    std::map<std::string, int> authorized, refused, received;
    for (int i = 0; i < StandInServices::kServiceCount; ++i) {
      const auto service = static_cast<StandInServices::Service>(i);
      const std::string name = StandInServices::Name(service);
      if (std::find(localhostServices_.begin(), localhostServices_.end(), name) !=
              localhostServices_.end() ||
          std::find(tlsServices_.begin(), tlsServices_.end(), name) != tlsServices_.end())
        continue;  // exempt, or tunnelled (expectTunnelsWithCredentials)
      const std::string prefix = "http://" + hostPort(service);
      for (const Json::Value& r : proxy_.requests()) {
        const std::string target = r["target"].asString();
        if (target.rfind(prefix + "/", 0) != 0) continue;
        const std::string path = target.substr(prefix.size());
        const std::string request = name + " " + r["method"].asString() + " " + path.substr(0, path.find('?'));
        if (r["authorized"].asBool()) {
          ++authorized[request];
        } else if (r["time"].asDouble() > known) {
          ++refused[request];
        }
      }
      for (const std::string& line : OnlineRequestLines(requests(service))) ++received[name + " " + line];
    }
    std::string table =
        "request: through the proxy with credentials / refused for them once known / received\n";
    for (const auto& [request, count] : received) {
      table += request + ": " + std::to_string(authorized[request]) + " / " +
               std::to_string(refused[request]) + " / " + std::to_string(count) + "\n";
    }
    std::ofstream(output_ + "/proxy-counts.txt") << table;
    for (const auto& [request, count] : received) {
      EXPECT_EQ(authorized[request], count) << request << "\n" << table;
      EXPECT_LE(refused[request], authorized[request]) << request << "\n" << table;
    }
    // Nothing the proxy forwarded carried the credentials on to a service.
    for (const auto& [request, count] : refused) {
      EXPECT_GT(received.count(request), 0u) << "refused and never sent again: " << request << "\n" << table;
    }
    return table;
  }

  // The password, its URL form and the Basic field's value are in no file the
  // run wrote (its logs, records, stores), the proxy's own log aside.
  void expectThePasswordInNoFile() {
    std::string basic;
    const std::string pair = std::string(kProxyUser) + ":" + kProxyPassword;
    zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(pair.data()),
                                   static_cast<int32_t>(pair.size()), basic);
    expectSecretsInNoFile({kProxyPassword, "p%40ss%3Aw0rd", basic}, {});
  }

  // None of `secrets` is in a file of the run, the proxies' own request logs
  // and the files named in `exempt` aside.
  void expectSecretsInNoFile(const std::vector<std::string>& secrets,
                             const std::vector<std::string>& exempt) {
    std::error_code ec;
    int searched = 0;
    for (auto it = fs::recursive_directory_iterator(root_.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      if (it->path() == fs::path(root_ / "proxy-requests.log") ||
          it->path() == fs::path(root_ / "second-proxy-requests.log") ||
          std::find(exempt.begin(), exempt.end(), it->path().string()) != exempt.end())
        continue;
      if (it->file_size(ec) > (64u << 20)) continue;
      const std::string text = zztestbed::readFile(it->path().string());
      ++searched;
      for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << it->path();
      }
    }
    EXPECT_GT(searched, 20);
  }

};

class WindowedOnlineProxyCredentialsInSettingTest : public WindowedOnlineBasicProxyTest {
 protected:
  // As curl, wget, apt and git take them: the password percent-encoded.
  WindowedOnlineProxyCredentialsInSettingTest() { proxyUserInfo_ = std::string(kProxyUser) + ":p%40ss%3Aw0rd@"; }
};

// The credentials in the window's proxy setting carry every request of both
// processes: the child gets them over the private channel, and nobody is
// asked for them.
TEST_F(WindowedOnlineProxyCredentialsInSettingTest, InstallsWithoutAskingAnybody) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({}));
  EXPECT_TRUE(promptedOver_.empty()) << screens();
  const std::string table = expectEveryRequestThroughTheProxyWithCredentials();
  // Both processes' roads are in it: the child's applications XML and package,
  // the window's sign-in and catalogue.
  for (const std::string& request :
       {std::string("package GET ") + StandInServices::kApplicationsPath, "package GET " + packagePath(),
        std::string("package GET ") + StandInServices::kProductsPath,
        std::string("identity GET ") + StandInServices::kSignInPagePath}) {
    EXPECT_NE(table.find(request + ":"), std::string::npos) << request << "\n" << table;
  }
  expectThePasswordInNoFile();
  expectNothingLeftBehind();
}

// No credentials anywhere: the start-up meets the proxy's demand, and the
// proxy dialog asks before the welcome page; what the user types carries
// every request of both processes from then on.
TEST_F(WindowedOnlineBasicProxyTest, AsksOnceBeforeTheWelcomePage) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({{kProxyUser, kProxyPassword}}));
  ASSERT_EQ(promptedOver_, std::vector<std::string>{"spinner"}) << screens();
  EXPECT_EQ(promptLines_, std::vector<std::string>{asking(proxy_.port())});
  // The page itself noted the dialog opening over the spinner: what stood
  // under it is known however late a look comes.
  const auto noted = std::find(noted_.begin(), noted_.end(), "proxy");
  ASSERT_NE(noted, noted_.end()) << screens();
  EXPECT_TRUE(noted != noted_.begin() && *(noted - 1) == "spinner") << screens();
  const auto welcome = std::find(seen_.begin(), seen_.end(), "welcome");
  const auto proxy = std::find(seen_.begin(), seen_.end(), "proxy");
  EXPECT_LT(proxy - seen_.begin(), welcome - seen_.begin()) << screens();
  expectEveryRequestThroughTheProxyWithCredentials();
  expectThePasswordInNoFile();
  expectNothingLeftBehind();
}

// A mistyped password in the dialog before the welcome page is refused by
// the proxy at the start-up's check, which asks again over the spinner; the
// right one then carries the install.
TEST_F(WindowedOnlineBasicProxyTest, AsksAgainBeforeTheWelcomePageAfterAWrongAnswer) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({{kProxyUser, "wrong"}, {kProxyUser, kProxyPassword}}));
  ASSERT_EQ(promptedOver_, (std::vector<std::string>{"spinner", "spinner"})) << screens();
  const auto welcome = std::find(seen_.begin(), seen_.end(), "welcome");
  const auto lastProxy = std::find(seen_.rbegin(), seen_.rend(), "proxy");
  EXPECT_LT(seen_.rend() - lastProxy - 1, welcome - seen_.begin()) << screens();
  EXPECT_EQ(InstallLogs(root_.path()).find("dud.error.generic.networkUnavailable"), std::string::npos);
  expectEveryRequestThroughTheProxyWithCredentials();
  expectThePasswordInNoFile();
  expectNothingLeftBehind();
}

class WindowedOnlineProxySignInExemptTest : public WindowedOnlineBasicProxyTest {
 protected:
  WindowedOnlineProxySignInExemptTest() { localhostServices_ = {"identity", "workflow"}; }
};

// The sign-in's hosts are exempt, so nothing asks before the child's
// download meets the proxy: its prompt comes back after a wrong answer, and
// the right one carries the child's requests through the proxy. (The
// window's catalogue, asked before anybody gave credentials, was refused: no
// product is requested, and the install goes from the progress to the launch.)
TEST_F(WindowedOnlineProxySignInExemptTest, TheChildAsksAgainAfterAWrongAnswer) {
  ASSERT_NO_FATAL_FAILURE(
      installAnswering({{kProxyUser, "wrong"}, {kProxyUser, kProxyPassword}}, "launching"));
  EXPECT_EQ(promptedOver_.size(), 2u) << screens();
  // The child was handed the window's proxy: its prompts name that one.
  EXPECT_EQ(promptLines_, std::vector<std::string>(2, asking(proxy_.port())));
  const std::string applications = std::string("package GET ") + StandInServices::kApplicationsPath;
  const std::string table = expectEveryRequestThroughTheProxyWithCredentials();
  EXPECT_NE(table.find(applications + ":"), std::string::npos) << table;
  expectThePasswordInNoFile();
  expectNothingLeftBehind();
}

// Two proxies that ask for a password, each with its own account: the
// window's proxy A (the user's setting) and a second one, B. Each pair
// reaches only the proxy it belongs to; the passwords reach no file.
class WindowedOnlineTwoProxiesTest : public WindowedOnlineBasicProxyTest {
 protected:
  static constexpr const char* kSecondUser = "second-user";
  static constexpr const char* kSecondPassword = "b@ss:w1rd";

  void SetUp() override {
    Json::Value script;
    script["auth"] = "basic";
    script["user"] = kSecondUser;
    script["password"] = kSecondPassword;
    zztestbed::ScriptedHttpServer::Options options;
    options.proxy = true;
    options.requestLog = root_ / "second-proxy-requests.log";
    ASSERT_TRUE(second_.start(Json::FastWriter().write(script), options)) << second_.error();
    prepare(secondAddress());
    WindowedOnlineBasicProxyTest::SetUp();
  }
  void TearDown() override {
    WindowedOnlineBasicProxyTest::TearDown();
    second_.stop();
    std::error_code ec;
    if (!output_.empty())
      fs::copy_file(root_ / "second-proxy-requests.log", output_ + "/second-proxy-requests.log",
                    fs::copy_options::overwrite_existing, ec);
  }
  // Set up before the fixture's SetUp: B's address is known by then.
  virtual void prepare(const std::string& second) = 0;

  std::string secondAddress() const { return "http://127.0.0.1:" + std::to_string(second_.port()); }

  static std::string basic(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    std::string out;
    zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(pair.data()),
                                   static_cast<int32_t>(pair.size()), out);
    return out;
  }

  // Requests of a proxy's log that carried the Basic value of a pair.
  static int carrying(const std::vector<Json::Value>& requests, const std::string& value) {
    int n = 0;
    for (const Json::Value& r : requests) n += Json::FastWriter().write(r).find(value) != std::string::npos;
    return n;
  }
  static int authorized(const std::vector<Json::Value>& requests) {
    int n = 0;
    for (const Json::Value& r : requests) n += r["authorized"].asBool();
    return n;
  }

  // Each pair reached its own proxy alone.
  void expectEachPairAtItsOwnProxyAlone() {
    const std::string first = basic(kProxyUser, kProxyPassword);
    const std::string second = basic(kSecondUser, kSecondPassword);
    EXPECT_EQ(carrying(second_.requests(), first), 0) << "B received A's pair";
    EXPECT_EQ(carrying(proxy_.requests(), second), 0) << "A received B's pair";
    EXPECT_GT(carrying(second_.requests(), second), 0);
  }

  // No stand-in service received a Proxy-Authorization field: a pair goes to
  // its proxy alone, never on through a tunnel or a forwarded request.
  void expectNoServiceReceivedAProxyPair() {
    for (int i = 0; i < StandInServices::kServiceCount; ++i) {
      const auto service = static_cast<StandInServices::Service>(i);
      for (const Json::Value& r : requests(service))
        for (const Json::Value& h : r["headers"])
          EXPECT_STRCASENE(h[0].asCString(), "Proxy-Authorization")
              << StandInServices::Name(service) << " " << r["target"].asString();
    }
  }

  // Neither password, its URL form nor its Basic value is in a file of the
  // run, the proxies' own logs and `exempt` aside.
  void expectNeitherPasswordInAFile(const std::vector<std::string>& exempt = {}) {
    expectSecretsInNoFile({kProxyPassword, "p%40ss%3Aw0rd", basic(kProxyUser, kProxyPassword),
                           kSecondPassword, "b%40ss%3Aw1rd", basic(kSecondUser, kSecondPassword)},
                          exempt);
  }

  zztestbed::ScriptedHttpServer second_;
};

// Root's configuration names B for the elevated child; the window's setting
// carries A's pair. The child answers B with nothing of the window's: it
// asks (212), and the pair typed there carries its install through B.
class WindowedOnlineRootsOwnProxyTest : public WindowedOnlineTwoProxiesTest {
 protected:
  WindowedOnlineRootsOwnProxyTest() {
    proxyUserInfo_ = std::string(kProxyUser) + ":p%40ss%3Aw0rd@";
  }
  void prepare(const std::string& second) override {
    rootSettings_ = {"http_proxy=" + second, "https_proxy=" + second};
  }
};

TEST_F(WindowedOnlineRootsOwnProxyTest, TheChildAsksForRootsProxyAndNeverSendsTheUsersPair) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({{kSecondUser, kSecondPassword}}));
  EXPECT_EQ(promptedOver_.size(), 1u) << screens();
  expectEachPairAtItsOwnProxyAlone();
  // The child's install went through B with the typed pair.
  const std::string applications =
      std::string("http://") + hostPort(StandInServices::kPackage) + StandInServices::kApplicationsPath;
  int throughSecond = 0;
  for (const Json::Value& r : second_.requests())
    throughSecond += r["authorized"].asBool() && r["target"].asString().rfind(applications, 0) == 0;
  EXPECT_GT(throughSecond, 0);
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(logs.find("The proxy credentials asked for are those of 127.0.0.1 port " +
                      std::to_string(second_.port())),
            std::string::npos)
      << TextTail(logs, 4000);
  // The child's prompt, shown by the window, named root's proxy.
  EXPECT_EQ(promptLines_, std::vector<std::string>{asking(second_.port())}) << screens();
  expectNeitherPasswordInAFile();
  expectNothingLeftBehind();
}

// Root's configuration names B for the elevated child; the window's setting
// names A without a pair. The window asks for A's pair before the welcome
// page, the child for B's during the install: each dialog names its own
// proxy, so that the user can tell root's from their own.
class WindowedOnlineRootsOwnProxyBothAskTest : public WindowedOnlineTwoProxiesTest {
 protected:
  void prepare(const std::string& second) override {
    rootSettings_ = {"http_proxy=" + second, "https_proxy=" + second};
  }
};

TEST_F(WindowedOnlineRootsOwnProxyBothAskTest, EachDialogNamesTheProxyItAsksFor) {
  ASSERT_NO_FATAL_FAILURE(
      installAnswering({{kProxyUser, kProxyPassword}, {kSecondUser, kSecondPassword}}));
  ASSERT_EQ(promptedOver_.size(), 2u) << screens();
  EXPECT_EQ(promptedOver_.front(), "spinner") << screens();
  EXPECT_EQ(promptLines_, (std::vector<std::string>{asking(proxy_.port()), asking(second_.port())}))
      << screens();
  expectEachPairAtItsOwnProxyAlone();
  expectNeitherPasswordInAFile();
  expectNothingLeftBehind();
}

// The window's http_proxy is A with A's pair, its https_proxy B without one;
// the services are https://. The start-up meets B's 407 and asks; the typed
// pair carries every request through B, and A's pair never leaves for B.
class WindowedOnlineSecondProxyForHttpsTest : public WindowedOnlineTwoProxiesTest {
 protected:
  WindowedOnlineSecondProxyForHttpsTest() {
    proxyUserInfo_ = std::string(kProxyUser) + ":p%40ss%3Aw0rd@";
    allServicesTls_ = true;
  }
  void prepare(const std::string& second) override { httpsProxy_ = second; }
};

TEST_F(WindowedOnlineSecondProxyForHttpsTest, AsksForTheHttpsProxysPairAndKeepsEachApart) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({{kSecondUser, kSecondPassword}}));
  ASSERT_EQ(promptedOver_, std::vector<std::string>{"spinner"}) << screens();
  // The dialog named B, whose pair it wanted, not the window's http proxy A.
  EXPECT_EQ(promptLines_, std::vector<std::string>{asking(second_.port())});
  expectEachPairAtItsOwnProxyAlone();
  EXPECT_GT(authorized(second_.requests()), 0);
  // The sign-in page's https:// loads went through B's tunnels, which the
  // web view opened with the typed pair.
  const std::string identity = hostPort(StandInServices::kIdentity);
  int tunnels = 0;
  for (const Json::Value& r : second_.requests())
    tunnels += r["method"].asString() == "CONNECT" && r["target"].asString() == identity &&
               r["authorized"].asBool();
  EXPECT_GT(tunnels, 0);
  // The web views' relay answers B itself: the engine holds no pair, so no
  // service receives one inside a tunnel.
  expectNoServiceReceivedAProxyPair();
  expectNeitherPasswordInAFile();
  expectNothingLeftBehind();
}

// The same two proxies, each with its own pair in the window's setting:
// nobody is asked, and each pair reaches its own proxy alone on every road of
// both processes.
class WindowedOnlineBothPairsInSettingTest : public WindowedOnlineTwoProxiesTest {
 protected:
  WindowedOnlineBothPairsInSettingTest() {
    proxyUserInfo_ = std::string(kProxyUser) + ":p%40ss%3Aw0rd@";
    allServicesTls_ = true;
  }
  void prepare(const std::string& second) override {
    httpsProxy_ = "http://" + std::string(kSecondUser) + ":b%40ss%3Aw1rd@" +
                  second.substr(second.find("://") + 3);
  }
};

TEST_F(WindowedOnlineBothPairsInSettingTest, EachProxyGetsItsOwnPairWithoutAskingAnybody) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({}));
  EXPECT_TRUE(promptedOver_.empty()) << screens();
  expectEachPairAtItsOwnProxyAlone();
  const std::string identity = hostPort(StandInServices::kIdentity);
  int tunnels = 0;
  for (const Json::Value& r : second_.requests())
    tunnels += r["method"].asString() == "CONNECT" && r["target"].asString() == identity &&
               r["authorized"].asBool();
  EXPECT_GT(tunnels, 0) << "the sign-in page came through B with B's pair";
  expectNoServiceReceivedAProxyPair();
  expectNeitherPasswordInAFile();
  expectNothingLeftBehind();
}

// A with its pair for http://, B without one for https://, and only the
// identity service over TLS: nothing meets B before the sign-in view. The
// view's load fails with B's 407, which brings the proxy dialog naming B;
// the pair typed there is bound to B and carries the sign-in when it starts
// over, and the install after it.
class WindowedOnlineViewRefusalAsksTest : public WindowedOnlineTwoProxiesTest {
 protected:
  WindowedOnlineViewRefusalAsksTest() {
    proxyUserInfo_ = std::string(kProxyUser) + ":p%40ss%3Aw0rd@";
    tlsServices_ = {"identity"};
  }
  void prepare(const std::string& second) override { httpsProxy_ = second; }
};

TEST_F(WindowedOnlineViewRefusalAsksTest, TheSignInViewsRefusalAsksForTheHttpsProxysPair) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({{kSecondUser, kSecondPassword}}));
  ASSERT_EQ(promptedOver_.size(), 1u) << screens();
  EXPECT_EQ(promptLines_, std::vector<std::string>{asking(second_.port())}) << screens();
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(logs.find("A proxy refused the sign-in page's load: asking for its credentials"),
            std::string::npos)
      << TextTail(logs, 4000);
  EXPECT_EQ(logs.find("dud.error.generic.networkUnavailable"), std::string::npos);
  expectEachPairAtItsOwnProxyAlone();
  const std::string identity = hostPort(StandInServices::kIdentity);
  int tunnels = 0;
  for (const Json::Value& r : second_.requests())
    tunnels += r["method"].asString() == "CONNECT" && r["target"].asString() == identity &&
               r["authorized"].asBool();
  EXPECT_GT(tunnels, 0) << "the sign-in page came through B with the typed pair";
  expectNoServiceReceivedAProxyPair();
  expectNeitherPasswordInAFile();
  expectNothingLeftBehind();
}

// The window's http_proxy is A with A's pair, its https_proxy a SOCKS5
// proxy (socks5h://, the testbed's stand-in) that asks for a user name and
// password; every service is https://, so every road of both processes (the
// window's requests, the sign-in library, the views' relay, the analytics and
// the elevated child's downloads) goes through the SOCKS proxy, which asks in
// its handshake, never with a 407. Its pair, in the setting or typed at the
// dialog that names it, carries the install.
class WindowedOnlineAskingSocksProxyTest : public WindowedOnlineBasicProxyTest {
 protected:
  static constexpr const char* kSocksUser = "socks-user";
  static constexpr const char* kSocksPassword = "s@cks:p%41ss";

  WindowedOnlineAskingSocksProxyTest() {
    proxyUserInfo_ = std::string(kProxyUser) + ":p%40ss%3Aw0rd@";
    allServicesTls_ = true;
  }
  void SetUp() override {
    zztestbed::SocksProxyStandIn::Options asks;
    asks.user = kSocksUser;
    asks.password = kSocksPassword;
    ASSERT_TRUE(socks_.start(asks));
    httpsProxy_ = "socks5h://" + socksUserInfo_ + "127.0.0.1:" + std::to_string(socks_.port());
    WindowedOnlineBasicProxyTest::SetUp();
  }
  void TearDown() override {
    WindowedOnlineBasicProxyTest::TearDown();
    socks_.stop();
  }

  // Every service that received requests was reached through the SOCKS
  // proxy with its pair, and every pair it received was exactly its own.
  // Returns the connections, one line each, for a failure's message.
  std::string expectEveryServiceThroughTheSocksProxyWithItsPair() {
    const auto connections = socks_.connections();
    std::string table;
    for (const auto& c : connections) {
      table += "v" + std::to_string(c.version) + " " + c.host + ":" + std::to_string(c.port) +
               (c.authenticated ? " authenticated" : "") + (c.granted ? " granted" : "") + "\n";
      if (!c.authenticated) continue;
      EXPECT_EQ(c.user, kSocksUser);
      EXPECT_EQ(c.password, kSocksPassword) << "the pair, exactly as given";
    }
    int reached = 0;
    for (int i = 0; i < StandInServices::kServiceCount; ++i) {
      const auto service = static_cast<StandInServices::Service>(i);
      if (requests(service).empty()) continue;
      const std::string address = hostPort(service);
      const int port = std::atoi(address.substr(address.rfind(':') + 1).c_str());
      bool through = false;
      for (const auto& c : connections) through = through || (c.granted && c.authenticated && c.port == port);
      EXPECT_TRUE(through) << StandInServices::Name(service) << "\n" << table;
      ++reached;
    }
    EXPECT_GE(reached, 4) << table;
    return table;
  }

  // "user:password@" in the window's https_proxy; "" none.
  std::string socksUserInfo_;
  zztestbed::SocksProxyStandIn socks_;
};

// The pair in the setting: nobody is asked, and the elevated child, handed
// the proxy and the pair, downloads through it too.
class WindowedOnlineSocksPairInSettingTest : public WindowedOnlineAskingSocksProxyTest {
 protected:
  WindowedOnlineSocksPairInSettingTest() { socksUserInfo_ = "socks-user:s%40cks%3Ap%2541ss@"; }
};

TEST_F(WindowedOnlineSocksPairInSettingTest, InstallsWithoutAskingAnybody) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({}));
  EXPECT_TRUE(promptedOver_.empty()) << screens();
  expectEveryServiceThroughTheSocksProxyWithItsPair();
  const std::string logs = InstallLogs(root_.path());
  EXPECT_EQ(logs.find("asks for credentials: none are held for it"), std::string::npos)
      << TextTail(logs, 4000);
  expectSecretsInNoFile({kSocksPassword, "s%40cks%3Ap%2541ss", kProxyPassword}, {});
  expectNothingLeftBehind();
}

// No pair for the SOCKS proxy: the start-up meets its refusal, the dialog
// names it, and the pair typed there carries both processes' requests.
TEST_F(WindowedOnlineAskingSocksProxyTest, TheDialogNamesTheSocksProxyAndThePairTypedThereInstalls) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({{kSocksUser, kSocksPassword}}));
  ASSERT_EQ(promptedOver_, std::vector<std::string>{"spinner"}) << screens();
  EXPECT_EQ(promptLines_, std::vector<std::string>{asking(socks_.port())});
  expectEveryServiceThroughTheSocksProxyWithItsPair();
  expectSecretsInNoFile({kSocksPassword, "s%40cks%3Ap%2541ss", kProxyPassword}, {});
  expectNothingLeftBehind();
}

// The windowed install behind the Basic proxy with nothing in the window's
// environment but a GNOME session: GNOME's manual proxy (the same host and
// port for http and https) with its stored pair, written through GSettings
// (gsettings, into dconf) on a private session bus. GLib's GNOME resolver
// gives the pair only with its answers for http:// addresses; the
// workflow and package services are https:// (the test CA's certificate)
// and the pair carries them too, on every road of both processes, nobody
// being asked.
class WindowedOnlineGnomeProxyTest : public WindowedOnlineBasicProxyTest {
 protected:
  WindowedOnlineGnomeProxyTest() { tlsServices_ = {"workflow", "package"}; }

  void SetUp() override {
    WindowedOnlineBasicProxyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(session_.path().empty());
    ASSERT_EQ(::chown(session_.path().c_str(), uid_, gid_), 0);
    for (const char* folder : {"config", "runtime"}) {
      const std::string path = session_.at(folder);
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
      ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0);
    }
    const std::string bus = session_.at("bus");
    const std::vector<std::string> session = {
        "XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_BACKEND=dconf",
        "XDG_CONFIG_HOME=" + session_.at("config"), "XDG_RUNTIME_DIR=" + session_.at("runtime"),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (root_ / home_)};
    env.insert(env.end(), session.begin(), session.end());
    ASSERT_TRUE(bus_.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + bus},
                           env, root_ / "session-bus.txt", uid_, gid_));
    ASSERT_TRUE(zztestbed::eventually([&] { return zztestbed::UnixSocketListens(bus); }))
        << zztestbed::readFile(root_ / "session-bus.txt");
    // As the user sets them: no exceptions (GNOME's default would exempt
    // 127.0.0.0/8, where every stand-in listens).
    const std::string port = std::to_string(proxy_.port());
    const std::vector<std::vector<std::string>> writes = {
        {"org.gnome.system.proxy", "ignore-hosts", "[]"},
        {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
        {"org.gnome.system.proxy.http", "port", port},
        {"org.gnome.system.proxy.http", "use-authentication", "true"},
        {"org.gnome.system.proxy.http", "authentication-user", kProxyUser},
        {"org.gnome.system.proxy.http", "authentication-password", kProxyPassword},
        {"org.gnome.system.proxy.https", "host", "127.0.0.1"},
        {"org.gnome.system.proxy.https", "port", port},
        {"org.gnome.system.proxy", "mode", "manual"},
    };
    for (const auto& write : writes) {
      zzui::testing::ProgramAsUser gsettings;
      ASSERT_TRUE(gsettings.start({"/usr/bin/gsettings", "set", write[0], write[1], write[2]}, env,
                                  root_ / "gsettings.txt", uid_, gid_));
      const int status = gsettings.waitForEnd(std::chrono::seconds(60));
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << write[0] << " " << write[1] << ": " << zztestbed::readFile(root_ / "gsettings.txt");
    }
    // The window's proxy is the desktop's alone.
    windowSettings_ = session;
  }
  void TearDown() override {
    WindowedOnlineBasicProxyTest::TearDown();
    bus_.stop();
  }

  // Every https:// service received requests, through tunnels the proxy
  // opened with the pair; whenever a tunnel carried credentials the proxy took
  // them, and a refusal for want of them (its 407) was followed by a tunnel
  // with them. (The engine opens tunnels side by side and drops one it no
  // longer needs after the 407, so refusals and tunnels need not pair up.)
  void expectTunnelsWithCredentials() {
    for (const std::string& name : tlsServices_) {
      int service = 0;
      while (service < StandInServices::kServiceCount &&
             StandInServices::Name(static_cast<StandInServices::Service>(service)) != name)
        ++service;
      ASSERT_LT(service, StandInServices::kServiceCount) << name;
      const auto which = static_cast<StandInServices::Service>(service);
      ASSERT_EQ(services_.baseUrl(which).rfind("https://", 0), 0u) << name;
      int authorized = 0;
      bool refusedLast = false;
      for (const Json::Value& r : proxy_.requests()) {
        if (r["method"].asString() != "CONNECT" || r["target"].asString() != hostPort(which)) continue;
        const bool taken = r["authorized"].asBool();
        EXPECT_TRUE(taken || r["proxy_authorization"].asString().empty()) << name << ": a pair refused";
        authorized += taken;
        refusedLast = !taken;
      }
      EXPECT_FALSE(requests(which).empty()) << name;
      EXPECT_GE(authorized, 1) << name;
      EXPECT_FALSE(refusedLast) << name << ": refused and never asked for again";
    }
  }

  zztestbed::TempFolder session_{"/tmp"};
  zzui::testing::ProgramAsUser bus_;
};

TEST_F(WindowedOnlineGnomeProxyTest, GnomesStoredPairCarriesHttpsServicesWithoutAskingAnybody) {
  ASSERT_NO_FATAL_FAILURE(installAnswering({}));
  EXPECT_TRUE(promptedOver_.empty()) << screens();
  const std::string logs = InstallLogs(root_.path());
  EXPECT_EQ(logs.find("The proxy asks for credentials the installer was not given"), std::string::npos);
  expectTunnelsWithCredentials();
  const std::string table = expectEveryRequestThroughTheProxyWithCredentials();
  EXPECT_NE(table.find(std::string("identity GET ") + StandInServices::kSignInPagePath + ":"),
            std::string::npos)
      << table;
  expectThePasswordInNoFile();
  bus_.stop();
  expectNothingLeftBehind();
}

// The windowed offline install: the image holds the offline layout (the
// installer, the application info, the signed product-install library with
// its signature), the window runs as the account, and its elevated child,
// started through the helper daemon, runs from root's copy of the bundle,
// beside which the daemon copied the layout's library. The child checks and
// loads that copy, which installs the desktop application; nothing is
// fetched from the package service, and the run's copy detaches the image
// (an offline one is kept).
class WindowedOfflineInstallTest : public WindowedOnlineInstallTest {
 protected:
  WindowedOfflineInstallTest() {
    offline_ = true;
    cutPackage_ = false;
  }
};

TEST_F(WindowedOfflineInstallTest, InstallsTheDesktopApplicationFromTheLayoutThroughTheDaemon) {
  root_.mkdirs("driver");
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startOnPage(driver));
  // An error dialog ends the run at once (its code kept), as a person would
  // quit it.
  std::string errorCode;
  const bool ended = drivePage(
      driver, std::chrono::seconds(360),
      [&](const PageView& view) {
        if (!view.quitting && usualStep(driver, view)) return;
        if (quitAtTheError(driver, view, &errorCode)) return;
        if (view.screen == "complete") {
          driver.script("document.getElementById('openZOR').click()");
        }
      },
      "offline-");
  const std::string screens = this->screens();
  ASSERT_TRUE(ended) << "screens: " << screens << "\n" << diagnostics();
  install_.forget();
  EXPECT_EQ(errorCode, "") << "screens: " << screens << "\n" << diagnostics();
  ASSERT_TRUE(WIFEXITED(status_)) << status_ << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status_), 0) << "screens: " << screens << "\n" << diagnostics();
  EXPECT_TRUE(OnlineHas(seen_, "complete")) << screens;

  // The child came through the daemon, which was asked to copy the layout's
  // library; the child found the copy (and its signature) beside its bundle.
  const std::string logs = InstallLogs(root_.path());
  EXPECT_NE(zztestbed::readFile(root_ / "helper-daemon.txt").find("<result>Success</result>"),
            std::string::npos);
  EXPECT_NE(logs.find("ESD mode: passing REZ path to copy to resources " + volume() +
                      "/resources/ZaruzREZ.dylib"),
            std::string::npos)
      << TextTail(logs, 6000);
  EXPECT_NE(logs.find("| Admin | VURO | WorkflowManager |  | VURO | "), std::string::npos);
  EXPECT_NE(logs.find("REZ validation successful"), std::string::npos) << TextTail(logs, 6000);
  EXPECT_EQ(logs.find("could not get the CANameChain"), std::string::npos) << TextTail(logs, 6000);
  EXPECT_TRUE(fs::exists(root_ / "tmp/zz-rez-loaded.marker")) << "the library was loaded";
  EXPECT_TRUE(fs::is_regular_file(root_ / kOnlineDesktopApp));

  // Everything came from the layout: no applications XML, no package.
  for (const Json::Value& r : requests(StandInServices::kPackage)) {
    const std::string target = r["target"].asString();
    EXPECT_EQ(target.rfind("/core/v1/applications", 0), std::string::npos) << target;
    EXPECT_NE(target, packagePath());
  }

  // The run's copy detached the image; an offline image is kept.
  EXPECT_TRUE(
      zztestbed::eventually([&] { return !fs::exists(volume()); }, std::chrono::seconds(60)))
      << diagnostics();
  EXPECT_TRUE(fs::exists(root_ / "Downloads/installer.dmg"));
  expectNothingLeftBehind();
}

}  // namespace
