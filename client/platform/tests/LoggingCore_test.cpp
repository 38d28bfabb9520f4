/*
 * Tests the registry of log targets and the logger that sends records through it. RecordingTarget
 * stands in for a real target: its Start and Stop return preset results and count their calls, and
 * its records are kept as text. The first test uses a registry of its own, while the logger test
 * goes through the shared instance and has to leave it as it was found. Targets are grouped by
 * name, and a logger reaches the ones registered under its own name.
 */
#include "client/platform/LoggingCore.h"

#include <gtest/gtest.h>

#include "client/platform/Logger.h"
#include "client/platform/LogTargetBase.h"

namespace {

using namespace zaruz::ruvodi::internal;

// A target that records what it was asked; no file.
class RecordingTarget : public LogTargetBase {
 public:
  // The name decides which list of the registry the target joins. The two flags let a test see how
  // a failing Start or Stop is handled.
  explicit RecordingTarget(const char* name, bool startResult = true, bool stopResult = true)
      : startResult_(startResult), stopResult_(stopResult) {
    SetName(name);
  }
  bool OpenStream(zevozo::LogFileStream&) override { return true; }
  bool Start() override {
    ++starts;
    return startResult_;
  }
  bool Stop() override {
    ++stops;
    return stopResult_;
  }
  bool WriteSessionHeader(const std::string& session, const std::string& codec, const std::string&,
                          const std::string&, const std::string& fourth) override {
    lines.push_back("header " + session + " " + codec + " " + fourth);
    return true;
  }
  bool Write(int level, const std::string& session, const std::string& product,
             const std::string& module, const std::string& component, const std::string& errorId,
             const std::string& detail, const char* format, va_list* args, int64_t) override {
    // Texts longer than 255 characters are cut here, which is enough for the short test messages.
    // Without an argument list the format is copied as plain text, so a percent sign in it would
    // not be interpreted.
    char buf[256];
    if (args) {
      vsnprintf(buf, sizeof buf, format, *args);
    } else {
      snprintf(buf, sizeof buf, "%s", format);
    }
    lines.push_back(std::to_string(level) + "|" + session + "|" + product + "|" + module + "|" +
                    component + "|" + errorId + "|" + detail + "|" + buf);
    return true;
  }
  int starts = 0, stops = 0;
  std::vector<std::string> lines;

 private:
  bool startResult_, stopResult_;
};

TEST(RuvodiLoggingCoreTest, RegistrationCountsAndRemoval) {
  LoggingCore core;
  auto a = std::make_shared<RecordingTarget>("T");
  auto b = std::make_shared<RecordingTarget>("T", true, false);
  auto failing = std::make_shared<RecordingTarget>("T", false);
  EXPECT_FALSE(core.AddLogTarget(nullptr));
  EXPECT_TRUE(core.AddLogTarget(a));
  EXPECT_TRUE(core.AddLogTarget(a));  // started again, counted once
  EXPECT_EQ(a->starts, 2);
  EXPECT_EQ(a->GetReferenceCount(), 1);
  // A target whose Start fails is not registered, which the list below confirms: it holds a and b
  // in the order they were added.
  EXPECT_FALSE(core.AddLogTarget(failing));
  EXPECT_TRUE(core.AddLogTarget(b));
  EXPECT_EQ(core.TargetsOf("T"), (std::vector<std::shared_ptr<LogTargetBase>>{a, b}));

  EXPECT_TRUE(core.RemoveLogTarget(std::make_shared<RecordingTarget>("Unknown")));  // no list
  EXPECT_FALSE(core.RemoveLogTarget(failing));                                     // not in the list
  EXPECT_FALSE(core.RemoveLogTarget(nullptr));
  EXPECT_FALSE(core.RemoveLogTarget(b));  // Stop's result
  EXPECT_EQ(b->stops, 1);
  // The failed Stop does not keep b registered: its count is back at 0 although the call returned
  // false.
  EXPECT_EQ(b->GetReferenceCount(), 0);
  core.RemoveAllLogTargets();
  EXPECT_EQ(a->stops, 1);
  EXPECT_TRUE(core.TargetsOf("T").empty());
}

TEST(RuvodiLoggerTest, LevelOperationsReachTheTargetsOfItsName) {
  auto target = std::make_shared<RecordingTarget>("LoggerTest");
  auto other = std::make_shared<RecordingTarget>("Other");
  // The shared instance outlives this test, so "Other" is removed by hand at the end, while
  // "LoggerTest" goes with its logger.
  ASSERT_TRUE(LoggingCore::GetInstance()->AddLogTarget(target));
  ASSERT_TRUE(LoggingCore::GetInstance()->AddLogTarget(other));
  {
    Logger logger("LoggerTest");
    // Adopting the target ties its registration to the logger's life, so the inner scope must end
    // before the removal can be checked.
    logger.AdoptTarget(target);
    EXPECT_TRUE(logger.SetSessionId("S"));
    EXPECT_TRUE(logger.SetProductName("P"));
    EXPECT_TRUE(logger.SetModuleName("M"));
    EXPECT_TRUE(logger.SetComponentName("C"));
    // A null name is refused and leaves "C" in place, as the records below show.
    EXPECT_FALSE(logger.SetComponentName(nullptr));
    logger.Trace("t %d", 1);
    logger.Info("i");
    logger.Warn(nullptr, "w");
    logger.Error("503", "e %s", "x");
    logger.Log(kLogDebug, "id", "detail", "l");
    logger.Debug(nullptr);
    logger.LogFor("Own", 30, nullptr, nullptr, "own tag", nullptr);
    logger.LogSessionHeader("codec", "d", "u", "f");
    // Eight calls give seven lines, because Debug with a null format writes nothing. A null error
    // id becomes an empty field, and LogFor puts "Own" where the logger's component "C" would
    // stand.
    EXPECT_EQ(target->lines,
              (std::vector<std::string>{"10|S|P|M|C|||t 1", "30|S|P|M|C|||i", "40|S|P|M|C|||w",
                                        "50|S|P|M|C|503||e x", "20|S|P|M|C|id|detail|l",
                                        "30|S|P|M|Own|||own tag", "header S codec f"}));
  }
  // The logger took its own target with it, and only that one.
  EXPECT_EQ(target->stops, 1);
  EXPECT_TRUE(LoggingCore::GetInstance()->TargetsOf("LoggerTest").empty());
  EXPECT_EQ(LoggingCore::GetInstance()->TargetsOf("Other").size(), 1u);
  LoggingCore::GetInstance()->RemoveLogTarget(other);
}

}  // namespace
