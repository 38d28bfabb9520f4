/*
 * Lets log file tests predict the text a LogTargetDefault writes, then read it back from disk.
 * SetUp pins the time zone, console user and clock before a test calls makeTarget, which hands the
 * target the fixture's facts and clock. Tests log through LogTo and take the resulting file apart
 * with ReadLines, Columns and MessageOf. TearDown puts the process-wide environment back.
 */
#pragma once
// Fixture for the log file target's tests: a private root with this process's
// own user at the console, local time in UTC, fixed system facts and a clock
// the test sets (5 April 2024 12:00:00.345 to begin with).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/LogClock.h"
#include "core/LogSystemFacts.h"
#include "core/LogTargetDefault.h"
#include "platform/ConsoleUser.h"
#include "platform/PathText.h"
#include "platform/tests/support/TempRoot.h"

namespace zevozo::testing {

class FixedLogSystemFacts : public LogSystemFacts {
 public:
  bool getOSVersion(int& major, int& minor, int& patch) const override {
    major = 13;
    minor = 4;
    patch = 1;
    return true;
  }
  int getOSBitness() const override { return 64; }
  std::string getProductLocale() const override { return "en_US"; }
};

class ManualLogClock : public LogClock {
 public:
  int64_t nowMilliseconds() const override { return ms.load(); }
  // Sets whole seconds plus a millisecond part: 1712318400 and 345 store 1712318400345.
  void setSeconds(int64_t seconds, int millis = 0) { ms = seconds * 1000 + millis; }
  // Atomic, so a test can move the time while another thread reads it.
  std::atomic<int64_t> ms{0};
};

// 2024-04-05 12:00:00 UTC.
constexpr int64_t kApril5Noon = 1712318400;

// printf-style front for LogTargetBase::log.
inline void LogTo(LogTargetBase& target, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The argument list is valid only until va_end, so the target has to use it before log returns.
  target.log(level, "", "Setup", "VURO", "WorkflowManager", "", "VURO", format, args, 0, true);
  va_end(args);
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  // A file that can't be opened yields no lines, the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The columns of a line (the message is the 11th and may hold separators).
inline std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Stops after ten cuts so that the rest stays whole: an 11th column "x | y" comes back as one
  // piece. A line with fewer separators gives fewer columns, "a | b" just two.
  while (out.size() < 10) {
    size_t sep = line.find(" | ", pos);
    if (sep == std::string::npos) break;
    out.push_back(line.substr(pos, sep - pos));
    pos = sep + 3;
  }
  out.push_back(line.substr(pos));
  return out;
}

inline std::string MessageOf(const std::string& line) {
  auto columns = Columns(line);
  // A line with too few columns gives "", just as an empty message does.
  return columns.size() == 11 ? columns[10] : std::string();
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_TRUE(zzplatform::LookupUserByUid(::geteuid(), &self_));
    ::setenv("ZADARIZIZO_CONSOLE_USER", self_.name.c_str(), 1);
    // Prefixing the account's home with the root keeps the marker folder inside the private tree.
    home_ = zzplatform::LexicallyNormal(root_.path() + self_.homeInDb);
    markers_ = home_ + "/Library/Logs";
    folder_ = root_.mkdirs("logs");
    clock_.setSeconds(kApril5Noon, 345);
  }

  void TearDown() override {
    ::unsetenv("ZADARIZIZO_CONSOLE_USER");
    // An unset TZ is told apart from an empty one, so it is removed again rather than set to "".
    if (oldTz_) {
      ::setenv("TZ", oldTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // A target on <folder>/<file> at the level, not started.
  std::unique_ptr<LogTargetDefault> makeTarget(const std::string& file = "ROZ.log", int level = 30,
                                               const std::string& folder = "",
                                               const char* name = "RADE_Zuvi") {
    // The target receives pointers to fixture members, so destroy it before the fixture ends.
    auto target = std::make_unique<LogTargetDefault>(name, &facts_, &clock_);
    EXPECT_TRUE(target->openLogFile(file.c_str(), (folder.empty() ? folder_ : folder).c_str()));
    target->setLogLevel(level);
    return target;
  }

  std::string logPath(const std::string& file = "ROZ.log") const { return folder_ + "/" + file; }

  static bool exists(const std::string& path) {
    struct stat st{};
    // lstat doesn't follow links, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
  }

  static void touch(const std::string& path, const std::string& text = "") {
    // Replaces existing content; the parent folder must already exist.
    std::ofstream(path, std::ios::binary) << text;
  }

  zztest::TempRoot root_;
  zzplatform::UserInfo self_;
  std::string home_;
  std::string markers_;
  std::string folder_;
  FixedLogSystemFacts facts_;
  ManualLogClock clock_;
  std::optional<std::string> oldTz_;
};

}  // namespace zevozo::testing
