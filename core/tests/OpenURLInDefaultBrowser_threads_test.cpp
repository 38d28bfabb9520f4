#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/OpenURLInDefaultBrowser.h"
#include "core/tests/support/LogCapture.h"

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
  // The opener runs detached: wait (bounded) until it has recorded `runs` starts.
  std::string recordedRuns(size_t runs) const {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      text = recorded();
      size_t n = 0;
      for (size_t p = text.find("--\n"); p != std::string::npos; p = text.find("--\n", p + 1)) ++n;
      if (n >= runs) break;
      usleep(10000);
    }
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
