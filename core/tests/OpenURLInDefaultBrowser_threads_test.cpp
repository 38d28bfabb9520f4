#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/BrowserHandOver.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/Eventually.h"

namespace fs = std::filesystem;
using zevozo::OpenURLInDefaultBrowser;

namespace {

uid_t rootUid() { return 0; }
// The tests may themselves run as root (containers); the opener path is the
// ordinary user's unless a test says otherwise.
uid_t userUid() { return 1000; }

struct Launch {
  std::string program;
  std::vector<std::string> args;
  bool asConsoleUser;
};
std::vector<Launch> g_launches;

bool recordingLaunch(const std::string& program, const std::vector<std::string>& args,
                     bool asConsoleUser) {
  g_launches.push_back({program, args, asConsoleUser});
  return true;
}

// Points the opener at the recording stand-in program; the runs it records land
// in a private file.
class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zz-openurl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    record_ = dir_ / "args.txt";
    setenv("ZZ_RECORD_ARGS_FILE", record_.c_str(), 1);
    unsetenv("ZZ_RECORD_ARGS_EXIT");
    // The stand-in is built beside this test program.
    std::error_code ec;
    opener_ = fs::read_symlink("/proc/self/exe", ec).parent_path() / "zz_record_args";
    ASSERT_TRUE(fs::exists(opener_)) << opener_;
    zevozo::SetBrowserOpenerProgram(opener_.string());
    zevozo::SetEffectiveUidFunctionForTesting(&userUid);
    g_launches.clear();
  }
  void TearDown() override {
    zevozo::SetBrowserOpenerProgram("");
    zevozo::SetBrowserLaunchFunction(nullptr);
    zevozo::SetEffectiveUidFunctionForTesting(nullptr);
    unsetenv("ZZ_RECORD_ARGS_FILE");
    unsetenv("ZZ_RECORD_ARGS_EXIT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string recorded() const {
    std::ifstream in(record_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The opener runs detached: wait until it has recorded `runs` starts.
  std::string recordedRuns(size_t runs) const {
    std::string text;
    zztestbed::eventually([&] {
      text = recorded();
      size_t n = 0;
      for (size_t p = text.find("--\n"); p != std::string::npos; p = text.find("--\n", p + 1)) ++n;
      return n >= runs;
    });
    return text;
  }

  fs::path dir_, record_, opener_;
};

TEST_F(OpenURLTest, OpensWebURLsWithTheURLAsOneArgument) {
  const std::pair<std::pair<std::string, bool>, std::string> cases[] = {
      {{"https://example.test/a b;$(x)&y", false}, "https://example.test/a b;$(x)&y"},
      {{"HTTP://h/p#top", true}, "HTTP://h/p?mv=product&mv2=vivo#top"},
      {{"http://h/p?x=1", true}, "http://h/p?x=1&mv=product&mv2=vivo"},
  };
  for (const auto& [in, url] : cases) {
    EXPECT_TRUE(OpenURLInDefaultBrowser(in.first, in.second)) << in.first;
    // One at a time, so that the record keeps the order of the calls.
    std::string text = recordedRuns(1);
    EXPECT_EQ(text, opener_.string() + "\n" + url + "\n--\n");
    fs::remove(record_);
  }
}

TEST_F(OpenURLTest, RefusesEmptyAndNonWebURLs) {
  zevozo::testing::LogCapture capture;
  EXPECT_FALSE(OpenURLInDefaultBrowser("", true));
  EXPECT_TRUE(capture.lines().empty());
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://h/x", "-http://h",
                          "http:/h", "x-custom://run", " https://h"}) {
    EXPECT_FALSE(OpenURLInDefaultBrowser(url, false)) << url;
  }
  EXPECT_FALSE(fs::exists(record_));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 7u);
  for (auto& l : lines) {
    EXPECT_EQ(l.level, 40);
    EXPECT_EQ(l.component, "StringUtils");
    EXPECT_EQ(l.message.find("passwd"), std::string::npos);
  }
}

TEST_F(OpenURLTest, RootProcessNeverStartsTheOpenerItself) {
  zevozo::testing::LogCapture capture;
  zevozo::SetEffectiveUidFunctionForTesting(&rootUid);
  // Nobody at the console: the de-elevated launch is refused, nothing starts.
  setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  EXPECT_FALSE(OpenURLInDefaultBrowser("https://h/", false));
  unsetenv("ZADARIZIZO_CONSOLE_USER");
  usleep(100000);
  EXPECT_FALSE(fs::exists(record_));

  // A launch function that can start programs as the console user gets the
  // request instead.
  zevozo::SetBrowserLaunchFunction(&recordingLaunch);
  EXPECT_TRUE(OpenURLInDefaultBrowser("https://h/", true));
  ASSERT_EQ(g_launches.size(), 1u);
  EXPECT_TRUE(g_launches[0].asConsoleUser);
  EXPECT_EQ(g_launches[0].program, opener_.string());
  EXPECT_EQ(g_launches[0].args,
            (std::vector<std::string>{opener_.string(), "https://h/?mv=product&mv2=vivo"}));
}

// Every local account can read a process's command line: an address with a
// token, code or session reaches the opener as a private page that leads on
// to it, one without stays an argument.
TEST_F(OpenURLTest, SecretsReachTheOpenerOnlyThroughAPrivatePage) {
  const fs::path runtime = dir_ / "run";
  ASSERT_TRUE(fs::create_directory(runtime));
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJ0eXBlIjoiZGV2aWNlX3Rva2VuIn0.c2ln";
  const std::string url = "https://id.test/cb?device_token=" + token + "&x=\"><script>bad()</script>";
  EXPECT_TRUE(OpenURLInDefaultBrowser(url, false));
  const std::string text = recordedRuns(1);
  EXPECT_EQ(text.find(token), std::string::npos);
  const std::string prefix = opener_.string() + "\nfile://" + runtime.string() + "/zz-open-";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const size_t argument = text.find('\n') + 1;
  const std::string page = text.substr(argument + 7, text.find("\n--\n") - argument - 7);
  ASSERT_EQ(fs::path(page).filename(), "open.html");
  struct stat st {};
  ASSERT_EQ(lstat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat(fs::path(page).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::ifstream in(page);
  std::stringstream content;
  content << in.rdbuf();
  const std::string safe = "https://id.test/cb?device_token=" + token + "&x=%22%3E%3Cscript%3Ebad()%3C/script%3E";
  EXPECT_NE(content.str().find("window.location.replace(\"" + safe + "\")"), std::string::npos) << content.str();
  EXPECT_EQ(content.str().find("<script>bad()"), std::string::npos);
  zevozo::RemoveBrowserHandOverPages();
  EXPECT_FALSE(fs::exists(fs::path(page).parent_path()));
  unsetenv("XDG_RUNTIME_DIR");

  // As root for the console user: the page is that user's alone.
  if (geteuid() == 0) {
    zevozo::SetEffectiveUidFunctionForTesting(&rootUid);
    zevozo::SetBrowserLaunchFunction(&recordingLaunch);
    setenv("ZADARIZIZO_CONSOLE_USER", "nobody", 1);
    EXPECT_TRUE(OpenURLInDefaultBrowser("https://id.test/start?session=s1", false));
    unsetenv("ZADARIZIZO_CONSOLE_USER");
    ASSERT_EQ(g_launches.size(), 1u);
    const std::string argument = g_launches[0].args.at(1);
    ASSERT_EQ(argument.rfind("file:///", 0), 0u) << argument;
    ASSERT_EQ(lstat(argument.substr(7).c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    zevozo::RemoveBrowserHandOverPages();
  }
}

// A page lives no longer than its lifetime, and its removal goes through the
// folder it was made in: a folder moved away with a link put in its place
// leads the removal nowhere else.
TEST_F(OpenURLTest, PagesGoInTimeAndTheirRemovalFollowsNoLink) {
  const fs::path runtime = dir_ / "run";
  ASSERT_TRUE(fs::create_directory(runtime));
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  zevozo::SetBrowserHandOverPageLifetime(60 * 60 * 1000);
  std::string argument;
  ASSERT_TRUE(zevozo::BrowserArgumentFor("https://id.test/cb?code=abc", false, &argument));
  ASSERT_EQ(argument.rfind("file://", 0), 0u) << argument;
  const fs::path folder = fs::path(argument.substr(7)).parent_path();
  const fs::path moved = runtime / "moved";
  fs::rename(folder, moved);
  const fs::path other = dir_ / "other";
  ASSERT_TRUE(fs::create_directory(other));
  std::ofstream(other / "open.html") << "not the installer's";
  fs::create_directory_symlink(other, folder);
  zevozo::RemoveBrowserHandOverPages();
  EXPECT_TRUE(fs::exists(other / "open.html"));
  EXPECT_FALSE(fs::exists(moved / "open.html"));
  EXPECT_TRUE(fs::is_symlink(folder));

  // Its time over, the page goes while the process goes on.
  zevozo::SetBrowserHandOverPageLifetime(50);
  ASSERT_TRUE(zevozo::BrowserArgumentFor("https://id.test/cb?code=abc", false, &argument));
  const fs::path page = argument.substr(7);
  EXPECT_TRUE(zztestbed::eventually([&] { return !fs::exists(page.parent_path()); }));
  zevozo::SetBrowserHandOverPageLifetime(0);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(OpenURLTest, OpenerFailures) {
  zevozo::testing::LogCapture capture;
  // Started but unhappy: still opened as far as the caller is concerned.
  setenv("ZZ_RECORD_ARGS_EXIT", "3", 1);
  EXPECT_TRUE(OpenURLInDefaultBrowser("https://h/", false));
  recordedRuns(1);
  // Cannot be started at all: reported.
  zevozo::SetBrowserOpenerProgram((dir_ / "missing-opener").string());
  EXPECT_FALSE(OpenURLInDefaultBrowser("https://h/", false));
  EXPECT_EQ(zevozo::GetBrowserOpenerProgram(), (dir_ / "missing-opener").string());
  zevozo::SetBrowserOpenerProgram("");
  EXPECT_EQ(zevozo::GetBrowserOpenerProgram(), "xdg-open");
}

}  // namespace
