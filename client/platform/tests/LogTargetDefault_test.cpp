/*
 * Exercises the log target that writes records to a file: the text of a record, redaction, level
 * filtering, rotation and the refusal of unsuitable file names. The tests run inside a LogRoot,
 * which gives them a logs folder and a clock, so time stamps and the names of rotated copies can
 * be compared literally. Marker and log-control files must be in the folder before
 * ConfigureLogLevel runs, because the level and check interval are settled there. Most tests then
 * go through startTarget, send records with write and read the resulting file back through
 * linesOf.
 */
#include "client/platform/LogTargetDefault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/TextPatterns.h"

namespace {

using namespace zaruz::ruvodi::internal;

// Lines of a file, the thread id replaced by "T".
std::vector<std::string> linesOf(const std::string& path) {
  // The thread id differs from run to run while the stamp comes from the test clock, so this one
  // replacement makes whole lines comparable.
  std::vector<std::string> lines = zztest::LinesOf(path);
  for (auto& line : lines) line = zztestbed::ReplacePattern(line, "ThreadID=[0-9]+", "ThreadID=T");
  return lines;
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  OSUtils::ListFilesInDirectory(folder, names);
  // Directory order is not fixed, so the names are sorted before they are compared with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// The 4 and 5 are the positions of format and of the first variadic argument, counted from one
// with t as the first parameter.
void write(LogTargetDefault& t, int level, const char* errorId, const char* format, ...)
    ZZ_CLIENT_PRINTF(4, 5);
void write(LogTargetDefault& t, int level, const char* errorId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The argument list is passed by address and ended here by its owner, after Write has used it.
  // With 0 as the last argument the record is stamped with the current time of the test clock.
  t.Write(level, "SID", "Ruvodi", "ruvodi-lib", "Test", errorId, "", format, &args, 0);
  va_end(args);
}

class RuvodiLogTargetTest : public ::testing::Test {
 protected:
  // A started target for "RuvodiClient_App1.0.log", its level from the
  // log-control name "App".
  std::unique_ptr<LogTargetDefault> startTarget(const char* file = "RuvodiClient_App1.0.log") {
    // The level is configured first, then the file is chosen, then the target is started. A test
    // that wants a log-control file to count has to put it in place before calling this.
    auto t = std::make_unique<LogTargetDefault>("Ruvodi");
    t->ConfigureLogLevel(kLogInfo, "App");
    EXPECT_TRUE(t->SetLogFile(file, ""));
    EXPECT_TRUE(t->Start());
    return t;
  }
  std::string live() const { return root_.logs + "/RuvodiClient_App1.0.log"; }

  // Fixture members outlive the locals of a test body, so targets held there are destroyed while
  // the logs folder still exists.
  zztest::LogRoot root_;
};

TEST_F(RuvodiLogTargetTest, GoldenRecordLine) {
  LogTargetDefault t("Ruvodi");
  std::string line = t.FormatRecord(zztest::LogRoot::kStartMillis, "SID.1797156348123", "ruvodi-lib",
                                    "RuvodiAppLib", "", "-------- Initializing session logs --------");
  EXPECT_EQ(line, "SessionID=SID.1797156348123 Timestamp=2026-12-13T11:05:48:123+0100 ThreadID=" +
                      LogTargetDefault::GetThreadIdText() +
                      " Component=ruvodi-lib_RuvodiAppLib Description=\"-------- Initializing session "
                      "logs --------\"");
  // 123 - 116 leaves 7 milliseconds, which must be padded to "007".
  EXPECT_EQ(t.FormatTimeStamp(zztest::LogRoot::kStartMillis - 116), "2026-12-13T11:05:48:007+0100");
  // No ErrorID or Description when empty; an error id is written bare.
  line = t.FormatRecord(0, "", "ruvodi-lib", "X", "", "");
  EXPECT_EQ(zztestbed::ReplacePattern(line, "ThreadID=[0-9]+", "ThreadID=T"),
            "SessionID= Timestamp=2026-12-13T11:05:48:123+0100 ThreadID=T Component=ruvodi-lib_X");
  line = t.FormatRecord(0, "S", "ruvodi-lib", "X", "503", "failed");
  EXPECT_NE(line.find(" Component=ruvodi-lib_X ErrorID=503 Description=\"failed\""), std::string::npos);
}

// A token-like text replaces the whole message with its own notice, and this check comes before
// the one for secrets: the case with both password= and a token gets the token notice. A lone
// ".eyJ" is not enough, and the password match heeds case. A line break is written as a backslash
// and an n, so one record stays on one line, while a quote passes unchanged.
TEST_F(RuvodiLogTargetTest, RedactionTable) {
  LogTargetDefault t("Ruvodi");
  struct {
    std::string message, written;
  } cases[] = {
      {"token eyJhbGciOi.eyJzdWIiOi.sig", "Found access/device token. Log skipped."},
      {"only .eyJ here", "only .eyJ here"},
      {"body password=secret", "Log skipped."},
      {"Password=Secret", "Password=Secret"},
      {"password=x and eyJa.eyJb", "Found access/device token. Log skipped."},
      {"Authorization: Bearer abc", "Log skipped."},
      {"{\"refresh_token\":\"opaque\"}", "Log skipped."},
      {"client_secret=s", "Log skipped."},
      {"grant device_token=dt", "Log skipped."},
      {"quote \" stays", "quote \" stays"},
      {"line\nSessionID=forged", "line\\nSessionID=forged"},
  };
  for (const auto& c : cases) {
    std::string line = t.FormatRecord(0, "S", "m", "c", "", c.message);
    // The comparison runs from Description to the end of the line, so it also proves that nothing
    // follows the closing quote.
    EXPECT_EQ(line.substr(line.find(" Description=")), " Description=\"" + c.written + "\"") << c.message;
  }
  // A token behind the length limit is still found: redaction comes first.
  std::string longMessage = std::string(5000, 'a') + " eyJa.eyJb";
  std::string line = t.FormatRecord(0, "S", "m", "c", "", longMessage);
  EXPECT_NE(line.find("Found access/device token. Log skipped."), std::string::npos);
  line = t.FormatRecord(0, "S", "m", "c", "", std::string(5000, 'x'));
  // The 14 is made up of the 13 characters of Description=" and the closing quote. What remains is
  // the message itself, cut from 5000 to 4095 characters.
  EXPECT_EQ(line.size() - line.find("Description=\"") - 14, 4095u);
}

TEST_F(RuvodiLogTargetTest, WritesPrivateFileAndFiltersByLevel) {
  auto t = startTarget();
  // The mode is checked before the first record, so the file must be private from the moment it
  // exists.
  EXPECT_EQ(zztest::ModeOf(live()), 0600u);
  write(*t, kLogDebug, "", "hidden %d", 1);
  write(*t, kLogInfo, "", "shown %d", 2);
  write(*t, kLogError, "7", "error %s", "text");
  auto lines = linesOf(live());
  // The debug record lies below the info level and leaves no line, so two of the three calls show
  // up.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "SessionID=SID Timestamp=2026-12-13T11:05:48:123+0100 ThreadID=T Component=ruvodi-lib_Test "
            "Description=\"shown 2\"");
  EXPECT_NE(lines[1].find("ErrorID=7 Description=\"error text\""), std::string::npos);
  // The codec, device and OS user fields are written even when empty, whereas AppUserID appears
  // just when it has a value. The first header therefore ends at OSUserID=user, and the second has
  // "OSUserID= AppUserID=fourth".
  t->WriteSessionHeader("SID", "codec", "dev", "user", "");
  t->WriteSessionHeader("SID", "", "", "", "fourth");
  lines = linesOf(live());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            "SessionID=SID Timestamp=2026-12-13T11:05:48:123+0100 ThreadID=T CodecID=codec DeviceID=dev "
            "OSUserID=user");
  EXPECT_NE(lines[3].find("OSUserID= AppUserID=fourth"), std::string::npos);
  t->Stop();
}

TEST_F(RuvodiLogTargetTest, AllAndNoneFromTheLogControlFile) {
  // "ALL" gives level 0 and overrides the kLogInfo that startTarget passes, so even a trace record
  // is written.
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"level":"ALL"})");
  auto t = startTarget();
  EXPECT_EQ(t->GetLevel(), 0);
  write(*t, kLogTrace, "", "trace line");
  EXPECT_EQ(linesOf(live()).size(), 1u);
  t->Stop();
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"level":"none"})");
  // The second target uses another log file but the same log-control name "App", so it picks up
  // the "none" just written. Its own file begins empty, and even a fatal record must not change
  // that.
  t = startTarget("RuvodiClient_App2.0.log");
  write(*t, kLogFatal, "", "fatal line");
  EXPECT_TRUE(linesOf(root_.logs + "/RuvodiClient_App2.0.log").empty());
}

// A usable level in the log-control file wins in both directions: "error" raises the level to 50
// despite a trace marker. Otherwise a marker can lower the given level but not raise it, so
// vuz.debug turns 30 into 20 and leaves 10 alone. RuvodiClientDefault markers come before vuz
// ones, whichever of the two is more detailed. A folder with a marker's name does not count, and a
// control text that cannot be used falls back to the markers.
TEST_F(RuvodiLogTargetTest, MarkerAndLogControlPrecedence) {
  struct Case {
    std::vector<std::string> files;  // marker files; a name ending in "/" is a folder
    std::string control;             // log-control text, or ""
    int given;
    int level;
  } cases[] = {
      {{}, "", 30, 30},
      {{"RuvodiClientDefault.debug", "vuz.trace"}, "", 30, 20},
      {{"RuvodiClientDefault.trace", "vuz.debug"}, "", 30, 10},
      {{"vuz.trace"}, "", 30, 10},
      {{"vuz.debug"}, "", 30, 20},
      {{"vuz.debug"}, "", 10, 10},
      {{"RuvodiClientDefault.debug"}, "", 20, 20},
      {{"vuz.trace/"}, "", 30, 30},
      {{"vuz.debug"}, R"({"level":"TRACE"})", 30, 10},
      {{"vuz.trace"}, R"({"level":"error"})", 30, 50},
      {{"vuz.debug"}, R"({"uploadInterval":-1})", 30, 20},
      {{"vuz.debug"}, "not json", 30, 20},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Each case in a logs folder of its own.
    std::filesystem::remove_all(root_.logs);
    std::filesystem::create_directories(root_.logs);
    for (const auto& f : c.files) {
      if (f.back() == '/') {
        std::filesystem::create_directories(root_.logs + "/" + f);
      } else {
        root_.put(f, "");
      }
    }
    if (!c.control.empty()) root_.put("RuvodiClient_App.ruvodilogcontrolconfig", c.control);
    LogTargetDefault t("Ruvodi");
    t.ConfigureLogLevel(c.given, "App");
    // n was already raised for this case, so n - 1 is its index in the table, counted from zero.
    EXPECT_EQ(t.GetLevel(), c.level) << "case " << n - 1;
  }
}

// The upload interval is in milliseconds and the check interval in seconds. 600000 becomes 600,
// which is below the standing 1800 and replaces it; 86400000 would be 86400, so 1800 stays. A
// control file without a level leaves the given level 30 in force.
TEST_F(RuvodiLogTargetTest, UploadIntervalLowersTheRotationInterval) {
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"uploadInterval":600000})");
  LogTargetDefault lowered("Ruvodi");
  lowered.ConfigureLogLevel(kLogInfo, "App");
  EXPECT_EQ(lowered.GetCheckInterval(), 600);
  EXPECT_EQ(lowered.GetLevel(), 30);
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"uploadInterval":86400000})");
  LogTargetDefault kept("Ruvodi");
  kept.ConfigureLogLevel(kLogInfo, "App");
  EXPECT_EQ(kept.GetCheckInterval(), 1800);
}

// A log left by an earlier run is copied to a name with the time stamp put before ".log", and the
// live file then starts empty. An empty log has nothing worth keeping, so App2.0 gets no copy and
// the folder ends with three files.
TEST_F(RuvodiLogTargetTest, PreviousLogIsCopiedAwayAtStart) {
  root_.put("RuvodiClient_App1.0.log", "earlier run\n");
  root_.put("RuvodiClient_App2.0.log", "");
  auto t = startTarget();
  std::string copy = root_.logs + "/RuvodiClient_App1.0 2026-12-13 11-05-48-123.log";
  EXPECT_EQ(zztest::TempRoot::read(copy), "earlier run\n");
  EXPECT_EQ(zztest::ModeOf(copy), 0600u);
  EXPECT_EQ(zztest::TempRoot::read(live()), "");
  auto empty = startTarget("RuvodiClient_App2.0.log");
  EXPECT_EQ(filesIn(root_.logs),
            (std::vector<std::string>{"RuvodiClient_App1.0 2026-12-13 11-05-48-123.log",
                                      "RuvodiClient_App1.0.log", "RuvodiClient_App2.0.log"}));
}

TEST_F(RuvodiLogTargetTest, AFailedCopyNeverEmptiesTheLiveFile) {
  root_.put("RuvodiClient_App1.0.log", "earlier run\n");
  // Something that is no file stands where the copy would go.
  std::filesystem::create_directories(root_.logs + "/RuvodiClient_App1.0 2026-12-13 11-05-48-123.log");
  auto t = startTarget();
  write(*t, kLogInfo, "", "next");
  auto lines = linesOf(live());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
}

// Whether to rotate is decided before a record is written, from the stamp of the record before it.
// The first record past the interval therefore still goes into the old file, and the one after it
// opens the new file.
TEST_F(RuvodiLogTargetTest, IntervalRotationFollowsThePreviousStamp) {
  auto t = startTarget();
  write(*t, kLogInfo, "", "one");
  root_.clock.Advance(1799 * 1000);
  write(*t, kLogInfo, "", "two");  // the previous line was stamped at the start
  write(*t, kLogInfo, "", "three");  // previous stamp 1799 s after the rotation: not yet
  EXPECT_EQ(linesOf(live()).size(), 3u);
  root_.clock.Advance(1000);
  write(*t, kLogInfo, "", "four");  // stamped 1800 s after
  EXPECT_EQ(linesOf(live()).size(), 4u);
  write(*t, kLogInfo, "", "five");  // its predecessor was 1800 s after: rotation first
  auto lines = linesOf(live());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("five"), std::string::npos);
  // The clock moved 1799 + 1 = 1800 seconds from 11:05:48, so the copy is stamped 11:35:48. It
  // holds "one" to "four".
  EXPECT_EQ(linesOf(root_.logs + "/RuvodiClient_App1.0 2026-12-13 11-35-48-123.log").size(), 4u);
}

// The old content stays in place at the start and the new record is appended, with no copy beside
// it.
TEST_F(RuvodiLogTargetTest, DefaultNamedFileIsNeverRotated) {
  root_.put("RuvodiClient_default.log", "kept\n");
  auto t = startTarget("RuvodiClient_default.log");
  write(*t, kLogInfo, "", "more");
  EXPECT_EQ(linesOf(root_.logs + "/RuvodiClient_default.log").size(), 2u);
  EXPECT_EQ(filesIn(root_.logs).size(), 1u);
}

TEST_F(RuvodiLogTargetTest, FileNamesWithAFolderPartDisableTheTarget) {
  LogTargetDefault t("Ruvodi");
  // The refusal disables the target, so a later Start fails too instead of running without a file.
  EXPECT_FALSE(t.SetLogFile("sub/x.log", ""));
  EXPECT_FALSE(t.IsEnabled());
  EXPECT_FALSE(t.Start());
  LogTargetDefault other("Ruvodi");
  // A null name selects the default file name. SetLogFile already creates the file with its
  // private mode; no Start is needed for that.
  EXPECT_TRUE(other.SetLogFile(nullptr, ""));
  EXPECT_EQ(other.GetFilePath(), root_.logs + "/RuvodiClientDefault.log");
  EXPECT_EQ(zztest::ModeOf(other.GetFilePath()), 0600u);
  // A link planted at the file's name is never followed.
  std::string elsewhere = root_.root / "elsewhere";
  // The link's target does not exist, so an open that followed the link would create it. Its
  // absence at the end proves that nothing was written through the link.
  ASSERT_EQ(symlink(elsewhere.c_str(), (root_.logs + "/RuvodiClient_Link.log").c_str()), 0);
  LogTargetDefault linked("Ruvodi");
  EXPECT_FALSE(linked.SetLogFile("RuvodiClient_Link.log", ""));
  EXPECT_FALSE(OSUtils::FileExists(elsewhere));
}

}  // namespace
