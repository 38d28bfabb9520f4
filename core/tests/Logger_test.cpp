/*
 * Follows a log call from a Logger, or from the free ZevozoLog and AppLog functions, to the
 * targets registered under the logger's name, and compares what a CapturingLogTarget received. The
 * registry, the ZevozoLog callback with its fallback logger and the hook's logger outlive a single
 * test. They are given addresses of test objects, so each test has to take its targets out and set
 * the pointers back to null before those objects are destroyed.
 */
#include "core/Logger.h"

#include <gtest/gtest.h>

#include "core/LogLevel.h"
#include "core/LogTargetRegistry.h"
#include "core/ZevozoLog.h"
#include "core/tests/support/CapturingLogTarget.h"

using zevozo::Logger;
using zevozo::LogTargetRegistry;
using zevozo::testing::CapturingLogTarget;

namespace {

// Gives each test a fresh target and a logger with all four labels set. The two meet through the
// shared name "logger.test"; with different names the lines would not arrive.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(registry->addTarget(&target)); }
  // The registry was handed the address of a member, so the target must leave it before the
  // fixture is destroyed.
  void TearDown() override { registry->removeTarget(&target); }
  LogTargetRegistry* registry = LogTargetRegistry::getInstance();
  CapturingLogTarget target{"logger.test"};
  Logger logger{"logger.test", "L1", "Setup", "MOD", "Comp"};
};

TEST(LogLevelTest, Names) {
  // Names belong to exact levels, with no rounding to a neighbour: 35 lies between INFO and WARN
  // and still reads "ALL", as 0 does.
  const std::pair<int, const char*> cases[] = {{10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"},
                                               {40, "WARN"},  {50, "ERROR"}, {60, "FATAL"},
                                               {70, "NONE"},  {0, "ALL"},    {35, "ALL"}};
  for (auto& [level, name] : cases) EXPECT_STREQ(zevozo::LogLevelName(level), name) << level;
}

TEST_F(LoggerTest, ColumnsComeFromLabelsAndCall) {
  logger.info("hello %s %d", "x", 7);
  // A null error id does not drop the line; it arrives as an empty string. A null format does drop
  // it, as NullGuardsDropTheLine shows.
  logger.warn(nullptr, "w");
  logger.error("E12", "e");
  // A level without a name of its own is still delivered, and a null id and a null sub-tag both
  // arrive empty.
  logger.log(25, nullptr, nullptr, "plain");
  logger.log(25, "id", "sub", "tagged");
  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].message, "hello x 7");
  EXPECT_EQ(lines[0].label1, "L1");
  EXPECT_EQ(lines[0].label2, "Setup");
  EXPECT_EQ(lines[0].module, "MOD");
  EXPECT_EQ(lines[0].component, "Comp");
  EXPECT_EQ(lines[0].level, 30);
  EXPECT_EQ(lines[1].errorId, "");
  EXPECT_EQ(lines[1].level, 40);
  EXPECT_EQ(lines[2].errorId, "E12");
  EXPECT_EQ(lines[3].errorId, "");
  EXPECT_EQ(lines[3].subTag, "");
  EXPECT_EQ(lines[4].errorId, "id");
  EXPECT_EQ(lines[4].subTag, "sub");
}

TEST_F(LoggerTest, ForVariantsOverrideComponentForOneLine) {
  logger.infoFor("Other", "one");
  // The plain call between the two overrides shows that the logger's own component was left as it
  // was.
  logger.info("two");
  logger.errorFor("Other", "E1", "three");
  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].component, "Other");
  EXPECT_EQ(lines[1].component, "Comp");
  EXPECT_EQ(lines[2].component, "Other");
  EXPECT_EQ(lines[2].errorId, "E1");
}

TEST_F(LoggerTest, NullGuardsDropTheLine) {
  logger.trace(nullptr);
  logger.debug(nullptr);
  logger.info(nullptr);
  logger.warn("x", nullptr);
  logger.error("x", nullptr);
  logger.fatal("x", nullptr);
  logger.log(zevozo::kLogInfo, "a", "b", nullptr);
  // From here on each call has one null among its arguments, so each guard is tested alone.
  logger.traceFor(nullptr, "f");
  logger.debugFor("c", nullptr);
  logger.infoFor(nullptr, "f");
  // Here a null error id is enough to drop the line, unlike in the plain warn call, which records
  // it as empty.
  logger.warnFor("c", nullptr, "f");
  logger.errorFor(nullptr, "e", "f");
  logger.fatalFor("c", "e", nullptr);
  EXPECT_TRUE(target.lines().empty());
  // A null name is refused with false, while a valid one applies to the lines logged after it.
  EXPECT_FALSE(logger.setModuleName(nullptr));
  EXPECT_TRUE(logger.setComponentName("New"));
  logger.info("x");
  // This is the first line captured, because every call before it was dropped.
  EXPECT_EQ(target.lines().at(0).component, "New");
}

TEST(LogTargetRegistryTest, AddRemoveRules) {
  auto* registry = LogTargetRegistry::getInstance();
  CapturingLogTarget a{"reg.test"};
  // Shares the name with the first target but is a different object, so it shows that removal goes
  // by the object and not by its name.
  CapturingLogTarget b{"reg.test"};
  CapturingLogTarget stranger{"reg.test.other"};

  EXPECT_FALSE(registry->addTarget(nullptr));
  EXPECT_FALSE(registry->removeTarget(nullptr));

  EXPECT_TRUE(registry->addTarget(&a));
  EXPECT_TRUE(registry->addTarget(&a));  // started again, filed once
  EXPECT_EQ(a.starts, 2);
  EXPECT_EQ(a.getRegistrationCount(), 1);
  EXPECT_EQ(registry->targetCount("reg.test"), 1u);

  // A name never filed: true, and nothing is stopped.
  EXPECT_TRUE(registry->removeTarget(&stranger));
  EXPECT_EQ(stranger.stops, 0);
  // A filed name that does not list the target: false.
  EXPECT_FALSE(registry->removeTarget(&b));

  // A target whose start fails is not filed: the count stays at 1 for the first target and this
  // one's registration count stays at 0.
  b.failStart = true;
  EXPECT_FALSE(registry->addTarget(&b));
  EXPECT_EQ(registry->targetCount("reg.test"), 1u);
  EXPECT_EQ(b.getRegistrationCount(), 0);

  // The target leaves the registry even when its stop reports failure. One removal is enough
  // although it was added twice, since it was filed once.
  a.stopResult = false;
  EXPECT_FALSE(registry->removeTarget(&a));  // last removal returns stop's result
  EXPECT_EQ(a.stops, 1);
  EXPECT_EQ(registry->targetCount("reg.test"), 0u);
}

TEST(LogTargetRegistryTest, EveryTargetFormatsFromItsOwnArguments) {
  auto* registry = LogTargetRegistry::getInstance();
  CapturingLogTarget a{"reg.two"};
  CapturingLogTarget b{"reg.two"};
  ASSERT_TRUE(registry->addTarget(&a));
  ASSERT_TRUE(registry->addTarget(&b));
  Logger logger("reg.two");
  // A variable argument list cannot be read twice without a copy, so a second target fed from a
  // used-up list would show wrong values. Mixing strings with a number makes that visible.
  logger.info("%s %d %s", "first", 42, "last");
  EXPECT_EQ(a.messages(), std::vector<std::string>{"first 42 last"});
  EXPECT_EQ(b.messages(), std::vector<std::string>{"first 42 last"});
  Logger nobody("reg.nobody");
  nobody.info("dropped");  // no target: returns normally
  registry->removeTarget(&a);
  registry->removeTarget(&b);
}

TEST(ZevozoLogTest, RoutesThroughCallbackThenFallbackLogger) {
  auto* registry = LogTargetRegistry::getInstance();
  CapturingLogTarget target{"zlog.test"};
  ASSERT_TRUE(registry->addTarget(&target));
  Logger fallback("zlog.test", "", "Setup", "MOD", "Comp");

  // With neither a callback nor a fallback logger the line goes nowhere, even though a target is
  // registered.
  SetZevozoLogCallback(nullptr, nullptr);
  ZevozoLog(zevozo::kLogWarn, "FileUtils", "dropped %d", 1);
  EXPECT_TRUE(target.lines().empty());

  // On this route the name given in the call becomes the sub-tag, while module and component stay
  // those of the fallback logger.
  SetZevozoLogCallback(nullptr, &fallback);
  ZevozoLog(zevozo::kLogWarn, "FileUtils", "via fallback %d", 2);
  ASSERT_EQ(target.lines().size(), 1u);
  auto line = target.lines()[0];
  EXPECT_EQ(line.message, "via fallback 2");
  EXPECT_EQ(line.subTag, "FileUtils");
  EXPECT_EQ(line.errorId, "");
  EXPECT_EQ(line.module, "MOD");
  EXPECT_EQ(line.component, "Comp");

  // With the application hook: module and sub-tag read "VURO" for app lines,
  // "ZevozoUtils" for framework lines.
  SetAppLogHookLogger(&fallback);
  // The callback now takes the framework lines in place of the fallback. On this route the name
  // given in the call becomes the component, not the sub-tag.
  SetZevozoLogCallback(AppLogHook.callback, nullptr);
  // Removes the line from the fallback step, so that the indexes and counts below start at 0.
  target.clear();
  AppLog(zevozo::kLogInfo, "WorkflowManager", "state %d", 3);
  ZevozoLog(zevozo::kLogError, "XMLParser", "bad");
  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].module, "VURO");
  EXPECT_EQ(lines[0].subTag, "VURO");
  EXPECT_EQ(lines[0].component, "WorkflowManager");
  EXPECT_EQ(lines[0].message, "state 3");
  EXPECT_EQ(lines[1].module, "ZevozoUtils");
  EXPECT_EQ(lines[1].component, "XMLParser");
  // The hook never stores the call's labels in the logger.
  EXPECT_EQ(fallback.moduleName(), "MOD");

  // The count below stays at 2 because AppLog without a logger drops its line. This also lets go
  // of the local logger before it is destroyed.
  SetAppLogHookLogger(nullptr);
  AppLog(zevozo::kLogInfo, "WorkflowManager", "no logger: dropped");
  EXPECT_EQ(target.lines().size(), 2u);
  SetZevozoLogCallback(nullptr, nullptr);
  registry->removeTarget(&target);
}

// A call handed a logger writes there; without one it is a framework line.
TEST(ZevozoLogTest, LogToPrefersTheGivenLogger) {
  auto* registry = LogTargetRegistry::getInstance();
  CapturingLogTarget target{"zlogto.test"};
  ASSERT_TRUE(registry->addTarget(&target));
  Logger given("zlogto.test", "", "Setup", "GIVEN", "Comp");
  Logger fallback("zlogto.test", "", "Setup", "FALLBACK", "Comp");
  SetZevozoLogCallback(nullptr, &fallback);

  // A fallback is set as well, and both loggers write to the same target, so the module label
  // alone tells which one was used.
  ZevozoLogTo(&given, 40, "FileUtils", "handed %d", 1);
  ZevozoLogTo(nullptr, zevozo::kLogWarn, "ProcessUtils", "framework %d", 2);
  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].module, "GIVEN");
  EXPECT_EQ(lines[0].subTag, "FileUtils");
  EXPECT_EQ(lines[0].message, "handed 1");
  EXPECT_EQ(lines[1].module, "FALLBACK");
  EXPECT_EQ(lines[1].subTag, "ProcessUtils");
  EXPECT_EQ(lines[1].message, "framework 2");

  // The fallback logger is a local object, so the global pointer to it must be cleared before the
  // test returns.
  SetZevozoLogCallback(nullptr, nullptr);
  registry->removeTarget(&target);
}

}  // namespace
