/*
 * Drives the RuvodiUCommands channel end to end against a shell script that plays the helper. A
 * command is written to a file in the temp folder and the helper is started with caller, mode and
 * file path; storage commands wait for its printed answer, while signout and proxy commands run
 * detached. The script journals its arguments and copies the command file, so tests can compare
 * both sides, and the files answer, exit and hang steer it. The channel is one shared instance,
 * released around each test.
 */
#include "client/platform/RuvodiUCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/Eventually.h"
#include "testbed/TextPatterns.h"

namespace {

using namespace zaruz::ruvodi::internal;

const std::string kHelperFolder =
    "Library/Application Support/Zaruz/Zevozo/Rerida/P7/ruvodiu_helper.app/Contents/MacOS";

// A stand-in helper: it journals its arguments, keeps a copy of the command
// file (with its mode), deletes the file, prints the answer file and exits
// with the code in the exit file; a "hang" file makes it wait to be killed.
const char kHelperScript[] = R"(#!/bin/sh
dir=$(dirname "$0")
file=${3#--filepath=}
stat -c %a "$file" > "$dir/last-mode"
cp "$file" "$dir/last-command.part" && mv "$dir/last-command.part" "$dir/last-command"
rm -f "$file"
printf '%s %s %s\n' "$1" "$2" "$3" >> "$dir/journal"
[ -f "$dir/hang" ] && exec sleep 60
[ -f "$dir/answer" ] && cat "$dir/answer"
exit $(cat "$dir/exit" 2>/dev/null || echo 0)
)";

class RuvodiUCommandsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GetInstance hands out an existing channel whatever name it is given, so a leftover one must
    // go before App1.0 can take effect.
    RuvodiUCommands::ReleaseInstance();
    channel_ = RuvodiUCommands::GetInstance("App1.0");
    ASSERT_EQ(OSUtils::GetTempFolder(temp_), 0);
  }
  void TearDown() override { RuvodiUCommands::ReleaseInstance(); }

  void installHelper() {
    std::string p = root_.root.write(kHelperFolder + "/ruvodiu_helper", kHelperScript);
    chmod(p.c_str(), 0755);
    helperDir_ = root_.root / kHelperFolder;
  }
  void put(const std::string& name, const std::string& text) {
    root_.root.write(kHelperFolder + "/" + name, text);
  }
  std::vector<std::string> journal() { return zztest::LinesOf(helperDir_ + "/journal"); }
  // Detached commands: wait for the helper's journal line.
  void waitForJournal(size_t lines) {
    // Waits for at least this many lines, then asserts the exact count, so an extra run already
    // journaled fails too.
    zztestbed::eventually([&] { return journal().size() >= lines; });
    ASSERT_EQ(journal().size(), lines);
  }
  std::vector<std::string> tempFiles() {
    std::vector<std::string> names;
    OSUtils::ListFilesInDirectory(temp_, names);
    return names;
  }

  zztest::LogRoot root_;
  std::shared_ptr<RuvodiUCommands> channel_;
  std::string temp_, helperDir_;
};

// The number in front becomes the status, and data is written when text follows the separator
// directly. An answer without a number, or a nonzero exit code even with a good answer, gives 4.
TEST_F(RuvodiUCommandsChannelTest, StorageAnswerTable) {
  installHelper();
  struct {
    std::string answer;
    std::string exitCode;
    int status;
    std::string data;
  } cases[] = {
      {"0@KeyChainSeparator@data\n", "0", 0, "data\n"},
      {"8", "0", 8, "untouched"},
      {"3@KeyChainSeparator@", "0", 3, "untouched"},
      {"6@KeyChainSeparator@\nx", "0", 6, "untouched"},
      {"Segmentation fault", "0", 4, "untouched"},  // no leading number: never success
      {"", "0", 4, "untouched"},
      {"0@KeyChainSeparator@data", "3", 4, "untouched"},  // a failed helper
  };
  for (const auto& c : cases) {
    put("answer", c.answer);
    put("exit", c.exitCode);
    std::string data = "untouched";
    EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "User DT", data), c.status) << c.answer;
    EXPECT_EQ(data, c.data) << c.answer;
  }
  auto lines = journal();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(zztestbed::MatchesPattern(lines[0], "--caller=App1\\.0 --getitemfromstorage --filepath=" +
                                                     temp_ + "[0-9a-f-]{36}"))
      << lines[0];
  // The script took this mode with stat before it deleted the file; 600 leaves group and others no
  // access.
  EXPECT_EQ(zztest::LinesOf(helperDir_ + "/last-mode"), std::vector<std::string>{"600"});
  EXPECT_TRUE(tempFiles().empty());  // the helper took every file
}

TEST_F(RuvodiUCommandsChannelTest, SaveAndDeleteAndAHungHelper) {
  installHelper();
  put("answer", "0@KeyChainSeparator@");
  EXPECT_EQ(channel_->RuvodiUSaveToStorage("Ruvodi", "User DT", "a&b"), 0);
  EXPECT_NE(zztest::TempRoot::read(helperDir_ + "/last-command").find("<data>a&amp;b</data>"),
            std::string::npos);
  EXPECT_EQ(channel_->RuvodiUDeleteItemFromStorage("Ruvodi", "User DT"), 0);
  EXPECT_NE(journal().back().find(" --deleteitemfromstorage "), std::string::npos);
  put("hang", "");
  // The script replaces itself with a 60 second sleep, so 300 ms forces the time-out quickly and
  // the kill hits the sleeper itself.
  channel_->SetWaitTimeoutMs(300);
  std::string data = "untouched";
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "User DT", data), 4);
  EXPECT_EQ(data, "untouched");
}

TEST_F(RuvodiUCommandsChannelTest, AKilledHelpersCommandFileDoesNotStayBehind) {
  // A helper that hangs before it takes its command file.
  std::string p = root_.root.write(kHelperFolder + "/ruvodiu_helper", "#!/bin/sh\nexec sleep 60\n");
  chmod(p.c_str(), 0755);
  channel_->SetWaitTimeoutMs(300);
  EXPECT_EQ(channel_->RuvodiUSaveToStorage("Ruvodi", "User DT", "device-token"), 4);
  // This helper did not delete the file, so the channel has to do it after the kill.
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(RuvodiUCommandsChannelTest, DetachedCommands) {
  installHelper();
  // An empty guid is refused with 5; no file is left, and the single journal line expected below
  // belongs to the next call.
  EXPECT_EQ(channel_->Signout(""), 5);
  EXPECT_TRUE(tempFiles().empty());
  EXPECT_EQ(channel_->Signout("guid-1"), 0);
  waitForJournal(1);
  EXPECT_NE(journal()[0].find("--caller=App1.0 --signout --filepath="), std::string::npos);
  EXPECT_EQ(channel_->SetProxyCredentials("user", ""), 0);
  // The script saves last-command before it appends to the journal, so a second line means the
  // copy read below is the proxy command's.
  waitForJournal(2);
  EXPECT_EQ(zztest::TempRoot::read(helperDir_ + "/last-command"),
            "<RuvodiUInfo>\n    <mode>proxycredentials</mode>\n    <source>ruvodi</source>\n"
            "    <proxyusername>user</proxyusername>\n    <proxypassword></proxypassword>\n"
            "</RuvodiUInfo>\n");
}

TEST_F(RuvodiUCommandsChannelTest, WithoutAHelperNothingIsLeftAndTheNextCommandLooksAgain) {
  std::string data = "untouched";
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "k", data), 4);
  EXPECT_EQ(channel_->RuvodiUSaveToStorage("Ruvodi", "k", "secret"), 4);
  // Detached commands report a helper that could not be started as 503, where the waited ones give
  // 4.
  EXPECT_EQ(channel_->Signout("guid"), 503);
  EXPECT_EQ(channel_->SetProxyCredentials("user", "password"), 503);
  EXPECT_TRUE(tempFiles().empty());  // command files of a helper that never ran are gone
  installHelper();
  put("answer", "0@KeyChainSeparator@found");
  // The same channel succeeds now, so an earlier failure to find the helper must not be
  // remembered.
  EXPECT_EQ(channel_->RuvodiUGetItemFromStorage("Ruvodi", "k", data), 0);
  EXPECT_EQ(data, "found");
}

TEST_F(RuvodiUCommandsChannelTest, ConcurrentCommandsWriteFilesOfTheirOwn) {
  installHelper();
  put("answer", "0@KeyChainSeparator@x");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      std::string data;
      if (channel_->RuvodiUGetItemFromStorage("Ruvodi", "k", data) == 0) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  std::set<std::string> files;
  // Cutting each line from --filepath= on leaves the path; four distinct paths mean no two
  // commands shared a file.
  for (const auto& line : journal()) files.insert(line.substr(line.find("--filepath=")));
  EXPECT_EQ(files.size(), 4u);
}

TEST_F(RuvodiUCommandsChannelTest, OneChannelUntilReleased) {
  auto again = RuvodiUCommands::GetInstance("Other2");
  EXPECT_EQ(again, channel_);
  EXPECT_EQ(RuvodiUCommands::ReleaseInstance(), 0);
  // channel_ still owns the released instance, so a new one cannot reuse its address and the
  // comparison holds.
  EXPECT_NE(RuvodiUCommands::GetInstance("Other2"), channel_);
}

}  // namespace
