#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/Logger.h"
#include "core/ZevozoLog.h"
#include "core/tests/support/CapturingLogTarget.h"

namespace {

// Two threads logging through the application hook with different components
// must never see each other's component on their lines.
TEST(AppLogHookThreadsTest, ComponentsNeverMixBetweenThreads) {
  auto* registry = zevozo::LogTargetRegistry::getInstance();
  zevozo::testing::CapturingLogTarget target{"hook.threads"};
  ASSERT_TRUE(registry->addTarget(&target));
  zevozo::Logger logger("hook.threads");
  SetAppLogHookLogger(&logger);
  auto work = [](const char* component) {
    for (int i = 0; i < 1000; ++i) AppLog(zevozo::kLogInfo, component, "%s", component);
  };
  std::thread a(work, "WorkflowManager");
  std::thread b(work, "ApplicationContext");
  a.join();
  b.join();
  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 2000u);
  for (auto& line : lines) EXPECT_EQ(line.component, line.message);
  SetAppLogHookLogger(nullptr);
  registry->removeTarget(&target);
}

}  // namespace
