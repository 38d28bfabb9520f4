// The recording mediator under calls from several threads.

#include <gtest/gtest.h>

#include <thread>

#include "ui/api/tests/support/RecordingViewMediator.h"

namespace {

using zzui::testing::RecordingViewMediator;

// View commands come from the workflow thread while page messages arrive on
// another; the fake must keep both.
TEST(ViewMediatorBaseThreadsTest, RecordingMediatorTakesCallsFromSeveralThreads) {
  RecordingViewMediator recorder;
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) recorder.sendToView("updateProductProgress", std::to_string(i));
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) recorder.onMessageFromView("retryClicked", "");
  });
  a.join();
  b.join();
  EXPECT_EQ(recorder.calls().size(), 400u);
  EXPECT_EQ(recorder.viewCommands().size(), 200u);
}

}  // namespace
