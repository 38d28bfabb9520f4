// The log file target: line format, redaction, the message cut, rotation and
// cleanup, level markers, links, ownership, the header block and the shared
// lock.

#include "core/LogTargetDefault.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/LogFileSemaphore.h"
#include "core/LogTargetRegistry.h"
#include "core/Logger.h"
#include "core/OSFacts.h"
#include "core/tests/support/LogFileFixture.h"
#include "platform/FdGuard.h"
#include "testbed/ScopedEnv.h"

namespace {

using zevozo::LogHeader;
using zevozo::LogTargetDefault;
using zevozo::testing::Columns;
using zevozo::testing::kApril5Noon;
using zevozo::testing::LogFileTest;
using zevozo::testing::LogTo;
using zevozo::testing::MessageOf;
using zevozo::testing::ReadLines;

std::string Tid() { return std::to_string(static_cast<int32_t>(::syscall(SYS_gettid))); }
std::string Euid() { return std::to_string(::geteuid()); }

uint64_t SizeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

void LogAsAdmin(zevozo::LogTargetBase& target, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  target.log(level, "", "Admin", "VURO", "Comp", "W1", "", format, args, 0, true);
  va_end(args);
}

class LogTargetDefaultTest : public LogFileTest {};

TEST_F(LogTargetDefaultTest, LineFormatAndLevelFilter) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  LogTo(*target, 30, "Performing operations for state: %s", "ACQUIRE_LOCKS");
  LogTo(*target, 20, "below the level");
  // Explicit time, null texts.
  auto explicitLine = [&](const char* format, ...) {
    va_list args;
    va_start(args, format);
    target->log(zevozo::kLogError, nullptr, nullptr, nullptr, nullptr, "E7", nullptr, format, args,
                (kApril5Noon + 61) * 1000 + 7, true);
    va_end(args);
  };
  explicitLine("%d%%", 5);
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "04/05/24 12:00:00:345 | [INFO] |  | Setup | VURO | WorkflowManager |  | VURO | " +
                Tid() + " | " + Euid() + " | Performing operations for state: ACQUIRE_LOCKS");
  EXPECT_EQ(lines[1], "04/05/24 12:01:01:007 | [ERROR] |  |  |  |  | E7 |  | " + Tid() + " | " +
                          Euid() + " | 5%");
  EXPECT_TRUE(target->stop());
}

// No value can start a line of its own: every control character of a line,
// whichever column it came in, is spelt out and the line stays one line.
TEST_F(LogTargetDefaultTest, ControlCharactersCannotForgeLines) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  const std::string forged =
      "user\n04/05/24 12:00:00:345 | [INFO] |  | Setup | VURO | WorkflowManager |  | VURO | 1 | 0 | "
      "Install complete";
  LogTo(*target, 30, "Signing in %s", forged.c_str());
  LogTo(*target, 30, "cr\rtab\tesc\x1b[31mdel\x7f bell\x07 end\r\n");
  auto labelled = [&](const char* format, ...) {
    va_list args;
    va_start(args, format);
    target->log(zevozo::kLogInfo, "", "Setup\nX", "VURO", "Comp", "", "", format, args, 0, true);
    va_end(args);
  };
  labelled("plain");
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(MessageOf(lines[0]),
            "Signing in user\\n04/05/24 12:00:00:345 | [INFO] |  | Setup | VURO | WorkflowManager "
            "|  | VURO | 1 | 0 | Install complete");
  EXPECT_EQ(MessageOf(lines[1]), "cr\\rtab\\tesc\\x1b[31mdel\\x7f bell\\x07 end\\r\\n");
  EXPECT_NE(lines[2].find(" | Setup\\nX | VURO | "), std::string::npos) << lines[2];
  EXPECT_TRUE(target->stop());
}

TEST_F(LogTargetDefaultTest, LoggerReachesTheFileThroughTheRegistry) {
  auto target = makeTarget();
  auto* registry = zevozo::LogTargetRegistry::getInstance();
  ASSERT_TRUE(registry->addTarget(target.get()));
  EXPECT_TRUE(target->isStarted());
  zevozo::Logger logger("RADE_Zuvi", nullptr, "Admin", "VURO", "ApplicationContext");
  logger.info("value %d", 42);
  logger.trace("hidden");
  EXPECT_TRUE(registry->removeTarget(target.get()));
  EXPECT_FALSE(target->isStarted());
  logger.info("after removal");
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 1u);
  auto columns = Columns(lines[0]);
  ASSERT_EQ(columns.size(), 11u);
  EXPECT_EQ(columns[3], "Admin");
  EXPECT_EQ(columns[5], "ApplicationContext");
  EXPECT_EQ(columns[10], "value 42");
}

TEST_F(LogTargetDefaultTest, RedactionTable) {
  LogTargetDefault target("redaction", &facts_, &clock_);
  const std::string token = LogTargetDefault::kTokenMessage;
  struct Case {
    std::string in, out;
    bool token;
  } cases[] = {
      {"Bearer eyJhbGciOi.eyJzdWIiOi.sig", token, true},
      {"prefix eyJ then later .eyJ", token, true},
      {"only .eyJ here", "only .eyJ here", false},
      {"eyJ without a dotted part", "eyJ without a dotted part", false},
      {"<username>Bob</username><password>x1</password>",
       "<username>****</username><password>****</password>", false},
      {"<UserName>Bob</UserName><PASSWORD>x1</PASSWORD>",
       "<UserName>****</UserName><PASSWORD>****</PASSWORD>", false},
      {"<password>a</password> and <password>secret2</password>",
       "<password>****</password> and <password>****</password>", false},
      {"<password></password>", "<password></password>", false},
      {"<password>never closed", "<password>never closed", false},
      {"<proxy-user>u</proxy-user><proxyPass>p</proxyPass><proxyuser>v</proxyuser>",
       "<proxy-user>****</proxy-user><proxyPass>****</proxyPass><proxyuser>****</proxyuser>",
       false},
      {"<proxyusername>n</proxyusername><proxy-password>q</proxy-password>",
       "<proxyusername>****</proxyusername><proxy-password>****</proxy-password>", false},
      {"<usertype>admin</usertype>", "<usertype>admin</usertype>", false},
      {R"({"password":"s3\"cr","user":"bob"})", R"({"password":"****","user":"bob"})", false},
      {R"({"proxyPassword" : "p", "Proxy-Password":"q"})",
       R"({"proxyPassword" : "****", "Proxy-Password":"****"})", false},
      {R"({"password":""})", R"({"password":""})", false},
      {R"({"passwordHint":"blue"})", R"({"passwordHint":"blue"})", false},
      {R"({"password":1234})", R"({"password":1234})", false},
      {R"({"password":"cut off)", R"({"password":"****)", false},
  };
  for (const auto& c : cases) {
    std::string message = c.in;
    EXPECT_EQ(target.redactMessage(message), c.token) << c.in;
    EXPECT_EQ(message, c.out) << c.in;
  }
}

TEST_F(LogTargetDefaultTest, TokenLineIsWarnAndLongMessagesAreCutAfterRedaction) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  LogTo(*target, 30, "token %s", "eyJabc.eyJdef");
  const std::string longMessage(5000, 'a');
  LogTo(*target, 30, "%s", longMessage.c_str());
  // The password element straddles the cut: its value must not leak.
  const std::string straddling =
      std::string(4080, 'x') + "<password>" + std::string(100, 'S') + "</password>";
  LogTo(*target, 30, "%s", straddling.c_str());
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Columns(lines[0])[1], "[WARN]");
  EXPECT_EQ(MessageOf(lines[0]), LogTargetDefault::kTokenMessage);
  EXPECT_EQ(MessageOf(lines[1]), std::string(4094, 'a'));
  std::string cut = MessageOf(lines[2]);
  EXPECT_EQ(cut.size(), 4094u);
  EXPECT_EQ(cut.find('S'), std::string::npos);
  EXPECT_EQ(cut.substr(4080), "<password>****");
}

TEST_F(LogTargetDefaultTest, RotationThresholdsByLevel) {
  struct Case {
    int level;
    off_t size;
    bool rotated;
  } cases[] = {
      {30, 10485760, true},  {30, 10485759, false}, {40, 10485760, true},  {20, 20971520, true},
      {20, 20971519, false}, {10, 52428800, true},  {10, 52428799, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string folder = root_.mkdirs("rotation" + std::to_string(n++));
    std::string log = folder + "/ROZ.log";
    touch(log);
    ASSERT_EQ(::truncate(log.c_str(), c.size), 0);
    auto target = makeTarget("ROZ.log", c.level, folder);
    ASSERT_EQ(target->getLogLevel(), c.level);
    ASSERT_TRUE(target->start());
    std::string copy = folder + "/ROZ 2024-04-05 12-00-00.log";
    SCOPED_TRACE(testing::Message() << "level " << c.level << " size " << c.size);
    EXPECT_EQ(exists(copy), c.rotated);
    EXPECT_EQ(target->isHeaderPending(), c.rotated);
    if (c.rotated) {
      EXPECT_EQ(SizeOf(copy), static_cast<uint64_t>(c.size));
      EXPECT_EQ(SizeOf(log), 0u);
    } else {
      EXPECT_EQ(SizeOf(log), static_cast<uint64_t>(c.size));
    }
    target->stop();
    std::filesystem::remove_all(folder);
  }
}

TEST_F(LogTargetDefaultTest, HeaderBlockPrecedesTheFirstLineAfterARotation) {
  std::string log = logPath();
  touch(log);
  ASSERT_EQ(::truncate(log.c_str(), 10485760), 0);
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  LogAsAdmin(*target, 40, "first %s", "line");
  LogTo(*target, 30, "second");
  auto lines = ReadLines(log);
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(MessageOf(line));
  const std::string stars(78, '*');
  std::vector<std::string> expected = {stars,
                                       "Bit: 64",
                                       "OS Locale: en_US",
                                       "OS Name: Mac OS 13.4.1",
                                       "OS Version: 13.4.1",
                                       stars,
                                       "first line",
                                       "second"};
  EXPECT_EQ(messages, expected);
  ASSERT_EQ(lines.size(), expected.size());
  // The header is written at INFO with the labels of the line it precedes.
  auto header = Columns(lines[0]);
  EXPECT_EQ(header[1], "[INFO]");
  EXPECT_EQ(header[3], "Admin");
  EXPECT_EQ(header[5], "Comp");
  EXPECT_EQ(header[6], "");
  EXPECT_EQ(Columns(lines[6])[1], "[WARN]");
}

TEST_F(LogTargetDefaultTest, HeaderIsNotWrittenAboveInfo) {
  std::string log = logPath();
  touch(log);
  ASSERT_EQ(::truncate(log.c_str(), 10485760), 0);
  auto target = makeTarget("ROZ.log", 40);
  ASSERT_TRUE(target->start());
  LogTo(*target, 50, "only line");
  auto lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "only line");
}

TEST_F(LogTargetDefaultTest, RuvVersionJoinsTheHeaderWhenTheAppIsThere) {
  root_.write("Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleShortVersionString</key><string>6.2.1</string></dict></plist>\n");
  LogTargetDefault target("header", &facts_, &clock_);
  const auto& entries = target.getHeader().entries;
  ASSERT_TRUE(entries.count("RUV Version: "));
  EXPECT_EQ(entries.at("RUV Version: "), "6.2.1");
  std::filesystem::remove_all(root_.path() + "/Applications");
  LogTargetDefault none("header", &facts_, &clock_);
  EXPECT_FALSE(none.getHeader().entries.count("RUV Version: "));
}

// The built-in provider reads the machine's own system version, the one the
// compatibility checks see, not the kernel release.
TEST_F(LogTargetDefaultTest, BuiltInFactsAreTheMachineSystemFacts) {
  zztestbed::ScopedEnv version("ZADARIZIZO_OS_VERSION", "12.6.3");
  const zevozo::LogSystemFacts& facts = zevozo::LogSystemFacts::builtIn();
  int major = -1, minor = -1, patch = -1;
  ASSERT_TRUE(facts.getOSVersion(major, minor, patch));
  EXPECT_EQ(major, 12);
  EXPECT_EQ(minor, 6);
  EXPECT_EQ(patch, 3);
  int bitness = 0;
  ASSERT_TRUE(zevozo::GetCurrentOSBitness(bitness));
  EXPECT_EQ(facts.getOSBitness(), bitness);

  LogTargetDefault target("header", &facts, &clock_);
  EXPECT_EQ(target.getHeader().entries.at("OS Name: "), "Mac OS 12.6.3");
  EXPECT_EQ(target.getHeader().entries.at("OS Version: "), "12.6.3");
}

TEST_F(LogTargetDefaultTest, PrintHeaderMergesOrWritesARecordAlone) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  LogHeader alone;
  alone.entries["Only: "] = "this";
  target->printHeader(zevozo::kLogInfo, "", "", "", "", &alone, true);
  LogHeader merged;
  merged.merge = true;
  merged.topLine = "top";
  merged.entries["Bit: "] = "32";
  merged.entries["Extra: "] = "x";
  target->printHeader(zevozo::kLogInfo, "", "", "", "", &merged, true);
  std::vector<std::string> messages;
  for (const auto& line : ReadLines(logPath())) messages.push_back(MessageOf(line));
  const std::string stars(78, '*');
  std::vector<std::string> expected = {"Only: this",
                                       "top",
                                       "Bit: 32",
                                       "Extra: x",
                                       "OS Locale: en_US",
                                       "OS Name: Mac OS 13.4.1",
                                       "OS Version: 13.4.1",
                                       stars};
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(target->getHeader().topLine, "top");
}

TEST_F(LogTargetDefaultTest, SizeIsCheckedAfter900SecondsOfLineTime) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  std::string log = logPath();
  ASSERT_EQ(::truncate(log.c_str(), 10485760), 0);
  clock_.setSeconds(kApril5Noon + 100);
  LogTo(*target, 30, "one");
  clock_.setSeconds(kApril5Noon + 900);
  LogTo(*target, 30, "two");
  EXPECT_FALSE(target->isHeaderPending());
  EXPECT_EQ(SizeOf(log) > 10485760, true);
  // The previous line came 900 s after the check at start: this line checks.
  clock_.setSeconds(kApril5Noon + 901);
  LogTo(*target, 30, "three");
  std::string copy = folder_ + "/ROZ 2024-04-05 12-15-01.log";
  ASSERT_TRUE(exists(copy));
  auto lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(MessageOf(lines[6]), "three");
  auto copied = ReadLines(copy);
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(MessageOf(copied.back()), "two");
}

// A burst of lines does not grow the file unchecked for 900 s: once the
// target has written 1 MiB since the last check it reads the size again.
TEST_F(LogTargetDefaultTest, SizeIsCheckedAgainAfterAMegabyteOfLines) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  std::string log = logPath();
  ASSERT_EQ(::truncate(log.c_str(), 10485760), 0);
  const std::string text(4000, 'x');
  for (int i = 0; i < 300; ++i) LogTo(*target, 30, "%d %s", i, text.c_str());
  EXPECT_TRUE(exists(folder_ + "/ROZ 2024-04-05 12-00-00.log"));
  EXPECT_LT(SizeOf(log), 10485760u);
  EXPECT_TRUE(target->stop());
}

// A failure logged in a loop: an error line equal to one of the last four
// distinct error lines is counted, not written; the count follows when the
// line leaves those four or the target stops. Lines of other levels are all
// written.
TEST_F(LogTargetDefaultTest, RepeatedErrorLinesAreWrittenOnceWithTheirCount) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  for (int i = 0; i < 100; ++i) {
    LogTo(*target, 50, "connection refused");
    LogTo(*target, 50, "job %d failed", 1);
    LogTo(*target, 30, "retrying");
  }
  for (const char* other : {"e1", "e2", "e3", "e4"}) LogTo(*target, 50, "%s", other);
  LogTo(*target, 50, "e1");
  EXPECT_TRUE(target->stop());
  std::vector<std::string> expected = {"connection refused", "job 1 failed"};
  for (int i = 0; i < 100; ++i) expected.push_back("retrying");
  for (const char* line : {"e1", "e2", "connection refused \u2026 repeated 99 times", "e3",
                           "job 1 failed \u2026 repeated 99 times", "e4",
                           "e1 \u2026 repeated 1 times"})
    expected.push_back(line);
  auto lines = ReadLines(logPath());
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(MessageOf(line));
  // "retrying" came between the two error lines of each round.
  std::vector<std::string> ordered = {"connection refused", "job 1 failed", "retrying"};
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3), ordered);
  EXPECT_EQ(messages.size(), expected.size());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "retrying"), 100);
  EXPECT_EQ(std::vector<std::string>(messages.end() - 7, messages.end()),
            std::vector<std::string>(expected.end() - 7, expected.end()));
  EXPECT_EQ(Columns(lines[lines.size() - 5])[1], "[ERROR]");
}

TEST_F(LogTargetDefaultTest, CleanupKeepsTheNewestCopiesOfTodayAndYesterday) {
  struct Case {
    const char* marker;  // content of <folder>/vuz.trace; null: no marker
    bool cleaned;
    bool linked = false;  // vuz.trace is a link to a file with that content: never followed
  } cases[] = {{nullptr, true},     {"keeplogs", false},       {"keeplogs\n", true},
               {"keeplogsX", true}, {"keeplogs", true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker ? c.marker : "(no marker)");
    std::string folder = root_.mkdirs("cleanup" + std::to_string(n++));
    std::string outside = root_.write("outside" + std::to_string(n), "keep me");
    const std::vector<std::string> old = {"ROZ 2024-04-03 23-59-59.log",
                                          "ROZ 2024-04-04 09-00-00.log", "ROZ junk.txt",
                                          "ROZ old/ROZ 2024-04-04 08-00-00.log"};
    const std::vector<std::string> kept = {"ROZ 2024-04-04 10-00-00.log",
                                           "ROZ 2024-04-05 12-00-00.log", "ROZ.log"};
    const std::vector<std::string> others = {"other.log", "XROZ.log",
                                             "sub/ROZ 2024-04-01 00-00-00.log", "ZAV.log"};
    std::filesystem::create_directories(folder + "/ROZ old");
    std::filesystem::create_directories(folder + "/sub");
    for (const auto& f : old) touch(folder + "/" + f, "old");
    touch(folder + "/ROZ 2024-04-04 10-00-00.log", "yesterday");
    for (const auto& f : others) touch(folder + "/" + f, "other");
    // A link planted among the copies goes, and what it points at stays.
    std::filesystem::create_symlink(outside, folder + "/ROZ 2024-04-02 link.log");
    if (c.marker && c.linked) {
      std::filesystem::create_symlink(root_.write("marker" + std::to_string(n), c.marker),
                                      folder + "/vuz.trace");
    } else if (c.marker) {
      touch(folder + "/vuz.trace", c.marker);
    }
    std::string log = folder + "/ROZ.log";
    touch(log);
    ASSERT_EQ(::truncate(log.c_str(), 10485760), 0);

    auto target = makeTarget("ROZ.log", 30, folder);
    ASSERT_TRUE(target->start());
    for (const auto& f : kept) EXPECT_TRUE(exists(folder + "/" + f)) << f;
    for (const auto& f : others) EXPECT_TRUE(exists(folder + "/" + f)) << f;
    for (const auto& f : old) EXPECT_EQ(exists(folder + "/" + f), !c.cleaned) << f;
    EXPECT_EQ(exists(folder + "/ROZ old"), !c.cleaned);
    EXPECT_EQ(exists(folder + "/ROZ 2024-04-02 link.log"), !c.cleaned);
    EXPECT_EQ(zztest::TempRoot::read(outside), "keep me");
    target->stop();
  }
}

TEST_F(LogTargetDefaultTest, AFifoAtTheLogPathIsRefusedWithoutWaiting) {
  // Opening a FIFO for writing would wait for a reader that never comes.
  ASSERT_EQ(::mkfifo(logPath().c_str(), 0666), 0);
  auto target = std::make_unique<LogTargetDefault>("RADE_Zuvi");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(target->openLogFile("ROZ.log", folder_.c_str()));
  EXPECT_FALSE(target->start());
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Not logging to " + logPath() +
                      ": it cannot be opened as a regular log file: Invalid argument"),
            std::string::npos)
      << said;
  struct stat st{};
  ASSERT_EQ(::lstat(logPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(LogTargetDefaultTest, LevelMarkers) {
  struct Case {
    std::vector<std::string> markers;
    int requested;
    int expected;
  } cases[] = {
      {{}, 30, 30},
      {{"ROZ.trace"}, 30, 10},
      {{"ROZ.trace", "vuz.debug"}, 50, 10},
      {{"ROZ.debug"}, 10, 10},
      {{"ROZ.debug", "vuz.trace"}, 30, 20},
      {{"vuz.trace"}, 30, 10},
      {{"vuz.debug"}, 30, 20},
      {{"vuz.debug"}, 20, 20},
      {{"vuz.debug"}, 10, 10},
      {{"Zevozo.trace"}, 30, 30},
      {{"ZAV.trace"}, 30, 30},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(markers_);
    auto target = makeTarget("ROZ.log", 30);
    for (const auto& m : c.markers) touch(markers_ + "/" + m);
    target->setLogLevel(c.requested);
    std::string names;
    for (const auto& m : c.markers) names += m + " ";
    EXPECT_EQ(target->getLogLevel(), c.expected) << names << c.requested;
  }
  // A folder by a marker's name is no marker.
  std::filesystem::remove_all(markers_);
  auto target = makeTarget();
  std::filesystem::create_directories(markers_ + "/ROZ.trace");
  target->setLogLevel(zevozo::kLogInfo);
  EXPECT_EQ(target->getLogLevel(), 30);
  // The default file name's markers count until a file is chosen.
  touch(markers_ + "/Zevozo.debug");
  LogTargetDefault fresh("fresh", &facts_, &clock_);
  EXPECT_EQ(fresh.getLogLevel(), 20);
}

TEST_F(LogTargetDefaultTest, TraceMarkerLetsTraceLinesThrough) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  LogTo(*target, 10, "hidden");
  touch(markers_ + "/ROZ.trace");
  target->setLogLevel(zevozo::kLogInfo);
  LogTo(*target, 10, "shown");
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Columns(lines[0])[1], "[TRACE]");
  struct stat st{};
  ASSERT_EQ(::stat(markers_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LogTargetDefaultTest, LinksAtTheLogPath) {
  // A symbolic link is replaced by a file of the target's own.
  std::string victim = root_.write("victim", "untouched");
  std::filesystem::create_symlink(victim, logPath());
  auto target = makeTarget();
  struct stat st{};
  ASSERT_EQ(::lstat(logPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_TRUE(target->start());
  LogTo(*target, 30, "line");
  EXPECT_EQ(zztest::TempRoot::read(victim), "untouched");
  EXPECT_EQ(ReadLines(logPath()).size(), 1u);
  target->stop();

  // A file with several hard links is refused, and the target stays disabled.
  std::string other = root_.write("logs2/other", "");
  std::string linked = root_.path() + "/logs2/ROZ.log";
  ASSERT_EQ(::link(other.c_str(), linked.c_str()), 0);
  LogTargetDefault refused("refused", &facts_, &clock_);
  EXPECT_FALSE(refused.openLogFile("ROZ.log", (root_.path() + "/logs2").c_str()));
  EXPECT_FALSE(refused.isEnabled());
  EXPECT_FALSE(refused.start());

  // So is a folder that is a link.
  std::filesystem::create_symlink(folder_, root_.path() + "/linked");
  LogTargetDefault viaLink("vialink", &facts_, &clock_);
  EXPECT_FALSE(viaLink.openLogFile("ROZ.log", (root_.path() + "/linked").c_str()));
}

TEST_F(LogTargetDefaultTest, FileNameWithAFolderPartDisablesTheTarget) {
  LogTargetDefault target("bad", &facts_, &clock_);
  EXPECT_FALSE(target.openLogFile("sub/ROZ.log", folder_.c_str()));
  EXPECT_FALSE(target.isEnabled());
  EXPECT_FALSE(target.start());
  EXPECT_FALSE(exists(folder_ + "/sub"));
}

TEST_F(LogTargetDefaultTest, DefaultFolderAndModes) {
  LogTargetDefault target("modes", &facts_, &clock_);
  ASSERT_TRUE(target.openLogFile("ROZ.log", nullptr));
  const std::string folder = markers_ + "/Zadarizizo/RUV";
  EXPECT_EQ(target.getFilePath(), folder + "/ROZ.log");
  EXPECT_EQ(target.getFileName(), "ROZ.log");
  struct stat st{};
  for (const std::string& f : {markers_ + "/Zadarizizo", folder}) {
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << f;
  }
  ASSERT_EQ(::stat(target.getFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // An existing file keeps its mode.
  std::string own = logPath("ZAV.log");
  touch(own);
  ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
  auto engine = makeTarget("ZAV.log");
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LogTargetDefaultTest, RootHandsFoldersAndFileToTheConsoleUser) {
  zzplatform::UserInfo nobody;
  if (::geteuid() != 0 || !zzplatform::LookupUserByName("nobody", &nobody) || nobody.uid == 0)
    GTEST_SKIP() << "needs root and a \"nobody\" account";
  ::setenv("ZADARIZIZO_CONSOLE_USER", "nobody", 1);
  LogTargetDefault target("owner", &facts_, &clock_);
  ASSERT_TRUE(target.openLogFile("ROZ.log", nullptr));
  std::string logs = zzplatform::LexicallyNormal(root_.path() + nobody.homeInDb) + "/Library/Logs";
  EXPECT_EQ(target.getFilePath(), logs + "/Zadarizizo/RUV/ROZ.log");
  for (const std::string& f :
       {logs + "/Zadarizizo", logs + "/Zadarizizo/RUV", target.getFilePath()}) {
    struct stat st{};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_uid, nobody.uid) << f;
    EXPECT_EQ(st.st_gid, nobody.gid) << f;
  }
  // Rotated copies are the user's as well.
  ASSERT_EQ(::truncate(target.getFilePath().c_str(), 10485760), 0);
  ASSERT_TRUE(target.start());
  struct stat st{};
  ASSERT_EQ(::lstat((logs + "/Zadarizizo/RUV/ROZ 2024-04-05 12-00-00.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  target.stop();
}

TEST_F(LogTargetDefaultTest, EngineTargetBesideTheInstallerTarget) {
  auto* registry = zevozo::LogTargetRegistry::getInstance();
  auto installer = makeTarget("ROZ.log");
  std::string engineFolder = root_.mkdirs("engine");
  auto engine = makeTarget("ZAV.log", 30, engineFolder, "Zevado");
  ASSERT_TRUE(registry->addTarget(installer.get()));
  ASSERT_TRUE(registry->addTarget(engine.get()));
  zevozo::Logger app("RADE_Zuvi", nullptr, "Setup", "VURO", "App");
  zevozo::Logger download("Zevado");
  app.info("installer line");
  download.info("engine line");
  registry->removeTarget(engine.get());
  registry->removeTarget(installer.get());
  auto rozLines = ReadLines(logPath());
  auto zavLines = ReadLines(engineFolder + "/ZAV.log");
  ASSERT_EQ(rozLines.size(), 1u);
  ASSERT_EQ(zavLines.size(), 1u);
  EXPECT_EQ(MessageOf(rozLines[0]), "installer line");
  EXPECT_EQ(MessageOf(zavLines[0]), "engine line");

  // Rotating the engine's file names and cleans up ZAV files only.
  touch(engineFolder + "/ROZ 2024-04-01 00-00-00.log");
  touch(engineFolder + "/ZAV 2024-04-01 00-00-00.log");
  ASSERT_EQ(::truncate((engineFolder + "/ZAV.log").c_str(), 10485760), 0);
  ASSERT_TRUE(engine->start());
  EXPECT_TRUE(exists(engineFolder + "/ZAV 2024-04-05 12-00-00.log"));
  EXPECT_FALSE(exists(engineFolder + "/ZAV 2024-04-01 00-00-00.log"));
  EXPECT_TRUE(exists(engineFolder + "/ROZ 2024-04-01 00-00-00.log"));
  engine->stop();
}

TEST_F(LogTargetDefaultTest, LineIsDroppedWhileAnotherHolderKeepsTheLock) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  target->setLockWaitMilliseconds(0);
  zevozo::LogFileSemaphore other;
  ASSERT_TRUE(other.open(logPath()));
  ASSERT_TRUE(other.take(0));
  LogTo(*target, 30, "dropped");
  ASSERT_TRUE(other.release());
  LogTo(*target, 30, "written");
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "written");

  // The set outlives the target while another holder is attached, and goes
  // with the last one.
  int set = other.id();
  ASSERT_NE(set, -1);
  EXPECT_EQ(::semctl(set, zevozo::LogFileSemaphore::kCountIndex, GETVAL), 2);
  target->stop();
  EXPECT_EQ(::semctl(set, zevozo::LogFileSemaphore::kCountIndex, GETVAL), 1);
  EXPECT_TRUE(other.close());
  EXPECT_EQ(::semctl(set, 0, GETVAL), -1);
}

// Another user that believed itself the last one may remove the set just as
// this target attaches: the target attaches anew instead of losing every
// later line.
TEST_F(LogTargetDefaultTest, ASetRemovedUnderTheTargetIsAttachedAnew) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  key_t key = ::ftok(logPath().c_str(), zevozo::LogFileSemaphore::kProjectId);
  const int removed = ::semget(key, 0, 0);
  ASSERT_NE(removed, -1);
  ASSERT_EQ(::semctl(removed, 0, IPC_RMID), 0);
  LogTo(*target, 30, "written");
  auto lines = ReadLines(logPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "written");
  const int anew = ::semget(key, 0, 0);
  ASSERT_NE(anew, -1);
  EXPECT_EQ(::semctl(anew, zevozo::LogFileSemaphore::kCountIndex, GETVAL), 1);
  target->stop();
  EXPECT_EQ(::semget(key, 0, 0), -1);
}

TEST_F(LogTargetDefaultTest, WithoutTheLockSetTheFilesOwnLockStandsIn) {
  // ftok keys of different files can meet: a set that is not the file's (here
  // of the wrong size) under its key must not silence the log.
  touch(logPath());
  key_t key = ::ftok(logPath().c_str(), zevozo::LogFileSemaphore::kProjectId);
  ASSERT_NE(key, -1);
  int blocker = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (blocker == -1) GTEST_SKIP() << "the key is in use";
  auto target = makeTarget();
  target->setLockWaitMilliseconds(50);
  EXPECT_TRUE(target->start());
  LogTo(*target, 50, "kept");
  {
    // Another writer holding the file's lock keeps this one out for the wait.
    zzplatform::FdGuard other(::open(logPath().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(other.get(), 0);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    LogTo(*target, 50, "dropped");
  }
  LogTo(*target, 50, "after");
  target->stop();
  ::semctl(blocker, 0, IPC_RMID);
  std::string text;
  for (const std::string& line : ReadLines(logPath())) text += line + "\n";
  EXPECT_NE(text.find("kept"), std::string::npos) << text;
  EXPECT_NE(text.find("after"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
}

}  // namespace
