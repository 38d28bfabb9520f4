// The installer's platform helpers: the temporary-folder check, the system
// monitor, the external browser for web sign-in, codes and client information.

#include "app/ROZUtils.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/WebSSOBrowser.h"
#include "app/config/ConfigXml.h"
#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/FakeProgramRunner.h"
#include "core/BrowserHandOver.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/tests/support/LogCapture.h"
#include "platform/FolderMap.h"
#include "platform/tests/support/TempRoot.h"
#include "zz/InstallerVersion.h"

namespace {

using zzapp::ROZUtils;
using zzapp::WebSSOBrowser;
using zzapp::testing::FakeIngestWrapper;
using zzapp::testing::FakeProgramRunner;
using zzapp::testing::FakeZozovWrapper;
using zztest::TempRoot;

// Counts direct entries without descending into subfolders. A folder that cannot be opened gives
// an end iterator and so 0, which means that a zero shows an empty folder only where the folder is
// known to exist.
int entriesIn(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// Here tmp is a real folder, so the check can make its test folder in it. It runs twice so that a
// leftover of the first call would be in the way of the second, and the final count shows that
// neither left one.
TEST(ROZUtilsTest, TmpAccessibleLeavesNothingBehind) {
  TempRoot root;
  std::string tmp = root.mkdirs("tmp", 01777);
  EXPECT_TRUE(ROZUtils::isTmpAccessible());
  EXPECT_TRUE(ROZUtils::isTmpAccessible());
  EXPECT_EQ(entriesIn(tmp), 0);
}

TEST(ROZUtilsTest, TmpPermissionPairs) {
  // <root>/tmp is a file, so the test folder cannot be made there and the
  // permission texts decide.
  struct {
    const char* name;
    int privateMode;  // <root>/private/tmp folder mode, -1: none
    mode_t tmpMode;
    // The verdict comes from the pair of modes, not from one alone: 1777 on both folders is
    // refused, while 1777 on tmp passes when there is no private folder, and 755 on tmp passes
    // only beside a private 1777.
    bool accessible;
  } cases[] = {
      {"private 1777, tmp 755", 01777, 0755, true},
      {"private 755, tmp 755", 0755, 0755, false},
      {"private 1777, tmp 1777", 01777, 01777, false},
      {"no private, tmp 1777", -1, 01777, true},
      {"no private, tmp 755", -1, 0755, false},
  };
  for (const auto& c : cases) {
    // A new root for each row, so that a private folder or a mode set for one row cannot decide
    // the next.
    TempRoot root;
    if (c.privateMode >= 0) {
      root.mkdirs("private/tmp");
      // chmod sets the exact bits, the sticky one included, whatever the process's umask is.
      chmod((root / "private/tmp").c_str(), static_cast<mode_t>(c.privateMode));
    }
    std::string tmp = root.write("tmp", "");
    chmod(tmp.c_str(), c.tmpMode);
    zevozo::testing::LogCapture log;
    EXPECT_EQ(ROZUtils::isTmpAccessible(), c.accessible) << c.name;
    // The message has to appear exactly when the answer is false, so a log line on an accessible
    // row fails too.
    EXPECT_EQ(log.contains("are inaccessible on the machine"), !c.accessible) << c.name;
  }
  TempRoot root;
  root.write("tmp", "");
  chmod((root / "tmp").c_str(), 0644);
  root.mkdirs("private/tmp", 0700);
  zevozo::testing::LogCapture log;
  EXPECT_FALSE(ROZUtils::isTmpAccessible());
  // The modes are logged as decimal numbers: 0644 is 6*64 + 4*8 + 4 = 420, and 0700 is 7*64 = 448.
  EXPECT_TRUE(log.contains("Inside isTmpAccessible. /tmp(420) & /private/tmp(448) are inaccessible on the machine"));

  // A link's own bits are read, not its target's.
  TempRoot linked;
  linked.mkdirs("private/tmp", 0755);
  chmod((linked / "private/tmp").c_str(), 01777);
  // The relative target is resolved from the folder that holds the link, so <root>/tmp leads to
  // <root>/private/tmp inside the same test root.
  ASSERT_EQ(symlink("private/tmp", (linked / "tmp").c_str()), 0);
  std::string text;
  ASSERT_TRUE(ROZUtils::getPrivateTmpDirectoryPermission(text));
  // 01777 is 512 + 511 = 1023, the mode of the real folder.
  EXPECT_EQ(text, "1023");
  ASSERT_TRUE(ROZUtils::getTmpDirectoryPermission(text));
  // A symbolic link on Linux has mode 0777, which is 511. Following the link would give the
  // target's 1023 instead.
  EXPECT_EQ(text, "511");
  EXPECT_TRUE(ROZUtils::isTmpAccessible());
  // The count is taken at the link's target, where a test folder made through the link would have
  // been left.
  EXPECT_EQ(entriesIn(linked / "private/tmp"), 0);
}

TEST(ROZUtilsTest, SystemMonitorIsAConfigurableProgramStartedWithoutShell) {
  FakeProgramRunner runner;
  // The space in the path is deliberate: a shell or a split at blanks would turn it into two
  // arguments, while the check below expects a single one.
  setenv("ZADARIZIZO_TOOL_SYSTEM_MONITOR", "/opt/monitor tool", 1);
  EXPECT_TRUE(ROZUtils::openActivityMonitor(&runner));
  // Unset before the ASSERT below, which leaves the test at once on failure and would otherwise
  // pass the setting on to later tests.
  unsetenv("ZADARIZIZO_TOOL_SYSTEM_MONITOR");
  ASSERT_EQ(runner.detached().size(), 1u);
  EXPECT_EQ(runner.detached()[0], std::vector<std::string>{"/opt/monitor tool"});
  // When the runner cannot start the program, its failure has to come back as the function's own
  // result.
  runner.startResult = false;
  EXPECT_FALSE(ROZUtils::openActivityMonitor(&runner));
}

TEST(ROZUtilsTest, CodesAndNames) {
  EXPECT_EQ(ROZUtils::getPlatformCode(1), "osx10");
  EXPECT_EQ(ROZUtils::getPlatformCode(2), "macarm64");
  // Zero is answered like code 1, not with an error or an empty text.
  EXPECT_EQ(ROZUtils::getPlatformCode(0), "osx10");
  // This process: native unless the translation control says otherwise.
  setenv("ZADARIZIZO_PROC_TRANSLATED", "1", 1);
  EXPECT_EQ(ROZUtils::getPlatformCode(), "macarm64");
  unsetenv("ZADARIZIZO_PROC_TRANSLATED");
  // The answer changes back once the variable is gone, so the result of the earlier call must not
  // be kept.
  EXPECT_EQ(ROZUtils::getPlatformCode(), "osx10");
  // The index is the code: 1 to 3 have names, while 0 and 4, just outside on either side, give
  // "invalid", as does the negative code below.
  const char* names[] = {"invalid", "rez", "bfim", "roz", "invalid"};
  for (int code = 0; code <= 4; ++code) EXPECT_EQ(ROZUtils::getErrorSourceName(code), names[code]);
  EXPECT_EQ(ROZUtils::getErrorSourceName(-1), "invalid");
}

TEST(ROZUtilsTest, ClientInformationJson) {
  Json::Value info;
  ROZUtils::buildClientInfoJson({"en_US", "Bearer tok", false}, info);
  // The whole text is compared, so key order (sorted by bytes, hence "appType" before "appid"),
  // the closing newline and "true" as a string all count. With the last field false there is no
  // "env" key; the loop below passes true and gets "stage".
  EXPECT_EQ(ROZUtils::getClientInfoJsonString(info),
            "{\"accessToken\":\"Bearer tok\",\"appType\":\"desktop\",\"appid\":"
            "\"ZadarizizoInstaller\",\"appver\":\"" ZZ_INSTALLER_VERSION
            "\",\"clientId\":"
            "\"ZqcosfpxibCzbukejaq_z7_9\",\"cookiesEnabled\":\"true\",\"language\":\"en\","
            "\"region\":\"US\"}\n");
  // The region is at most two characters after the first underscore: "zh_Hant_TW" gives "Ha" and
  // "fr_C" gives "C". With no underscore, or nothing after it, the region is empty.
  struct {
    const char* locale;
    const char* language;
    const char* region;
  } locales[] = {{"de_DE", "de", "DE"}, {"fr", "fr", ""}, {"fr_", "fr", ""},
                 {"fr_C", "fr", "C"},   {"", "", ""},     {"zh_Hant_TW", "zh", "Ha"}};
  for (const auto& l : locales) {
    // The same object is filled again for each locale, so an empty region must be written too:
    // otherwise "fr" would still show the "DE" of the row before.
    ROZUtils::buildClientInfoJson({l.locale, "", true}, info);
    EXPECT_EQ(info["language"].asString(), l.language) << l.locale;
    EXPECT_EQ(info["region"].asString(), l.region) << l.locale;
    EXPECT_EQ(info["env"].asString(), "stage");
  }
}

// Fixture that keeps browser launches and event reports inside the test: the default browser's
// launch function becomes a recorder, and both event wrappers become fakes whose calls can be
// listed. The WebSSOBrowser singleton is reset before and after each test, because it would
// otherwise carry its browser name into the next one.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZADARIZIZO_CONSOLE_USER", TempRoot::selfName().c_str(), 1);
    zevozo::SetBrowserLaunchFunction(&BrowserTest::recordDefaultBrowser);
    // The list is static and outlives the fixture object, so URLs from an earlier test have to be
    // cleared.
    opened().clear();
    zozov = FakeZozovWrapper::install();
    ingest = FakeIngestWrapper::install();
    WebSSOBrowser::resetForTesting();
  }
  // Runs even when an ASSERT ended the test early, so the tool variable is unset here and not in
  // the tests that set it.
  void TearDown() override {
    zevozo::SetBrowserLaunchFunction(nullptr);
    zzapp::ZozovWrapper::resetForTesting();
    zzapp::IngestWrapper::resetForTesting();
    WebSSOBrowser::resetForTesting();
    unsetenv("ZADARIZIZO_CONSOLE_USER");
    unsetenv("ZADARIZIZO_TOOL_GIO");
  }
  // Static because the recorder is installed as a plain function pointer and has no fixture object
  // to write to.
  static std::vector<std::string>& opened() {
    static std::vector<std::string> urls;
    return urls;
  }
  static bool recordDefaultBrowser(const std::string&, const std::vector<std::string>& args,
                                   bool) {
    // Keeps just the last argument, which is where the URL stands, and reports success, so the
    // caller sees the default browser as opened.
    opened().push_back(args.back());
    return true;
  }

  TempRoot root;
  std::shared_ptr<zzapp::testing::RecordingCalls> zozov, ingest;
};

TEST_F(BrowserTest, SupportedNamesAndInstalledCheck) {
  std::string app;
  EXPECT_TRUE(WebSSOBrowser("Chrome").getApplicationName(app));
  EXPECT_EQ(app, "Google Chrome");
  EXPECT_FALSE(WebSSOBrowser("edge").getApplicationName(app));
  // Letter case is ignored, as "Chrome" above shows, but blanks are not trimmed.
  EXPECT_FALSE(WebSSOBrowser(" chrome").getApplicationName(app));

  // The preset value shows which outcomes write the reason: a failure replaces it, while the
  // success further down must leave it as it was.
  std::string reason = "unchanged";
  EXPECT_FALSE(WebSSOBrowser("edge").isBrowserInstalled(reason));
  EXPECT_EQ(reason, "browser-not-supported");
  // Safari is supported but has no desktop entry on Linux.
  EXPECT_FALSE(WebSSOBrowser("safari").isBrowserInstalled(reason));
  EXPECT_EQ(reason, "browser-not-installed");

  // Firefox only in the Trash, or hidden, or as a folder: not installed.
  std::string home;
  {
    zzplatform::UserInfo user;
    ASSERT_TRUE(zzplatform::FolderMap::HomeUser(&user));
    home = user.home;
  }
  // The home is an absolute path below the test root, and write() is given a path relative to that
  // root, so the root's path and the slash after it are cut off.
  std::string trashed =
      root.write(home.substr(root.path().size() + 1) + "/.local/share/Trash/files/firefox.desktop",
                 "[Desktop Entry]\nName=Firefox\n");
  // Cleared because the Safari check left the very same text, which would hide a call that writes
  // nothing.
  reason = "";
  EXPECT_FALSE(WebSSOBrowser("firefox").isBrowserInstalled(reason));
  EXPECT_EQ(reason, "browser-not-installed");
  root.mkdirs("usr/share/applications");
  // The link has an accepted name in a system folder, but it leads into the Trash, so the place it
  // resolves to has to count.
  ASSERT_EQ(symlink(trashed.c_str(), (root / "usr/share/applications/firefox.desktop").c_str()), 0);
  EXPECT_FALSE(WebSSOBrowser("firefox").isBrowserInstalled(reason));
  // Hidden=true counts here because it stands in the [Desktop Entry] group. The entry that is
  // accepted below has the same line under [Other], where it has no effect.
  root.write("usr/share/applications/firefox-esr.desktop",
             "[Desktop Entry]\nName=Firefox ESR\nHidden=true\n");
  EXPECT_FALSE(WebSSOBrowser("firefox").isBrowserInstalled(reason));
  root.mkdirs("usr/local/share/applications/org.mozilla.firefox.desktop");
  EXPECT_FALSE(WebSSOBrowser("firefox").isBrowserInstalled(reason));

  // The rejected candidates are still in place, so the search has to go on past them to find this
  // entry.
  std::string entry = root.write("usr/share/applications/firefox_firefox.desktop",
                                 "[Desktop Entry]\nName=Firefox\n[Other]\nHidden=true\n");
  reason = "unchanged";
  std::string found;
  EXPECT_TRUE(WebSSOBrowser("FireFox").isBrowserInstalled(reason, &found));
  EXPECT_EQ(reason, "unchanged");
  EXPECT_EQ(found, entry);

  // The singleton keeps the name it was made with.
  zzapp::ConfigXml config;
  config.setValue("browser", "Opera");
  EXPECT_EQ(WebSSOBrowser::getInstance(config).name(), "Opera");
  config.setValue("browser", "chrome");
  EXPECT_EQ(WebSSOBrowser::getInstance(config).name(), "Opera");
}

TEST_F(BrowserTest, TheUsersOwnEntriesAreNeverLinks) {
  std::string home;
  {
    zzplatform::UserInfo user;
    ASSERT_TRUE(zzplatform::FolderMap::HomeUser(&user));
    home = user.home.substr(root.path().size() + 1);
  }
  // A link to an entry elsewhere, a FIFO, a linked folder on the way: none
  // is an installed browser, and none holds the search.
  std::string elsewhere = root.write("elsewhere/google-chrome.desktop", "[Desktop Entry]\n");
  std::string own = root.mkdirs(home + "/.local/share/applications");
  ASSERT_EQ(symlink(elsewhere.c_str(), (own + "/google-chrome.desktop").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a search that simply
  // opened it would hang this test.
  ASSERT_EQ(mkfifo((own + "/firefox.desktop").c_str(), 0644), 0);
  std::string reason;
  EXPECT_FALSE(WebSSOBrowser("chrome").isBrowserInstalled(reason));
  EXPECT_FALSE(WebSSOBrowser("firefox").isBrowserInstalled(reason));
  // Removes the links themselves and not what they point to, so the entry under elsewhere stays.
  std::filesystem::remove_all(root / (home + "/.local/share"));
  // Now the entry is a regular file and only a folder on the way to it is a link, which a check of
  // the last path component alone would miss.
  ASSERT_EQ(symlink(root.mkdirs("elsewhere/share").c_str(),
                    (root / (home + "/.local/share")).c_str()),
            0);
  root.write("elsewhere/share/applications/google-chrome.desktop", "[Desktop Entry]\n");
  EXPECT_FALSE(WebSSOBrowser("chrome").isBrowserInstalled(reason));

  // A plain entry of the user's counts.
  std::filesystem::remove(root / (home + "/.local/share"));
  std::string entry =
      root.write(home + "/.local/share/applications/google-chrome.desktop", "[Desktop Entry]\n");
  std::string found;
  EXPECT_TRUE(WebSSOBrowser("chrome").isBrowserInstalled(reason, &found));
  EXPECT_EQ(found, entry);
}

TEST_F(BrowserTest, UrlReachesLauncherAsOneArgument) {
  std::string entry = root.write("usr/share/applications/google-chrome.desktop",
                                 "[Desktop Entry]\nName=Chrome\n");
  setenv("ZADARIZIZO_TOOL_GIO", "/opt/gio", 1);
  FakeProgramRunner runner;
  // Blank, quotes, semicolon and $HOME would all be changed or acted on by a shell; the launcher
  // must get them unchanged in one argument.
  const std::string url = "https://127.0.0.1/sign in?a=\"b\";rm -rf $HOME&c='d'";
  EXPECT_TRUE(zzapp::openUrlInExternalBrowser("chrome", url, &runner));
  ASSERT_EQ(runner.waited().size(), 1u);
  EXPECT_EQ(runner.waited()[0], (std::vector<std::string>{"/opt/gio", "launch", entry, url}));
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(zozov->list(), std::vector<std::string>{
      "sendServiceEventWithParams(zov-webSSO-openBrowser-success,{webSSOBrowser=chrome})"});
  EXPECT_EQ(ingest->list(), std::vector<std::string>{
      "sendEvent(,SSO,render,system-browser,browser,{consumer.name=chrome})"});

  // The launcher fails: fallback to the default browser.
  runner.exitStatus = 3;
  zevozo::testing::LogCapture log;
  EXPECT_TRUE(zzapp::openUrlInExternalBrowser("chrome", url, &runner));
  EXPECT_EQ(opened(), std::vector<std::string>{url});
  EXPECT_EQ(zozov->count("sendServiceEventWithParams(zov-webSSO-openBrowser-fallback"), 1);
  EXPECT_EQ(ingest->count("sendEvent(,SSO,render,system-browser,system-browser,"), 1);
  EXPECT_TRUE(log.contains("failed with return code 3. Opening URL in default browser"));
  // The logged command shows where the browser was sent, not the URL's query.
  EXPECT_TRUE(log.contains("\"https://127.0.0.1/sign in\" failed with return code 3"));
  EXPECT_FALSE(log.contains("rm -rf"));
}

// The sign-in address carries its session: the browser's entry is started
// with a private page that leads on to it, so the session is on no command
// line; the fallback to the default browser hands it over the same way.
TEST_F(BrowserTest, SignInSessionStaysOffTheCommandLine) {
  std::string entry = root.write("usr/share/applications/google-chrome.desktop",
                                 "[Desktop Entry]\nName=Chrome\n");
  root.mkdirs("tmp");
  setenv("ZADARIZIZO_TOOL_GIO", "/opt/gio", 1);
  // Without this variable the pages are expected in <root>/tmp, the prefix checked below.
  unsetenv("XDG_RUNTIME_DIR");
  FakeProgramRunner runner;
  const std::string url = "https://127.0.0.1/kelv/start?session=s1-private";
  EXPECT_TRUE(zzapp::openUrlInExternalBrowser("chrome", url, &runner));
  // The first launch succeeds and the second fails over to the default browser, which gives two
  // launcher calls and one recorded URL.
  runner.exitStatus = 3;
  EXPECT_TRUE(zzapp::openUrlInExternalBrowser("chrome", url, &runner));
  ASSERT_EQ(runner.waited().size(), 2u);
  ASSERT_EQ(opened().size(), 1u);
  // Index 3 is the address in the launcher's arguments, after the program, "launch" and the entry.
  for (const std::string& argument : {runner.waited()[0].at(3), runner.waited()[1].at(3), opened()[0]}) {
    EXPECT_EQ(argument.rfind("file://" + (root / "tmp/zz-open-"), 0), 0u) << argument;
    EXPECT_EQ(argument.find("s1-private"), std::string::npos) << argument;
    EXPECT_NE(TempRoot::read(argument.substr(7)).find(url), std::string::npos) << argument;
  }
  // The pages outlast the launches, since a browser reads them later, so they are removed
  // explicitly.
  zevozo::RemoveBrowserHandOverPages();
}

TEST_F(BrowserTest, UnsupportedOrMissingBrowserOpensDefault) {
  FakeProgramRunner runner;
  const std::string url = "https://127.0.0.1/signin";
  zevozo::testing::LogCapture log;
  EXPECT_TRUE(zzapp::openUrlInExternalBrowser("edge", url, &runner));
  EXPECT_TRUE(runner.waited().empty());
  EXPECT_EQ(opened(), std::vector<std::string>{url});
  // An unknown name is reported as "unidentified", and no launcher is tried. A known browser
  // without an entry, as below, is reported as "fallback" instead.
  EXPECT_EQ(zozov->list(), std::vector<std::string>{
      "sendServiceEventWithParams(zov-webSSO-openBrowser-unidentified,{webSSOBrowser=edge})"});
  EXPECT_EQ(ingest->list(), std::vector<std::string>{
      "sendEvent(,SSO,render,system-browser,default-system-browser,{consumer.name=edge})"});
  EXPECT_TRUE(log.contains("Browser edge unidentified. Opening URL in default browser"));

  // Supported but not installed: nothing to launch, so the fallback.
  EXPECT_TRUE(zzapp::openUrlInExternalBrowser("opera", url, &runner));
  EXPECT_TRUE(runner.waited().empty());
  EXPECT_EQ(opened().size(), 2u);
  EXPECT_EQ(zozov->count("sendServiceEventWithParams(zov-webSSO-openBrowser-fallback"), 1);
}

}  // namespace
