#pragma once
// A view mediator for tests: records every command sent to the page as
// "command(data)", from any thread.

#include "app/tests/support/RecordingCalls.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzanalytics::testing {

class RecordingViewMediator : public zzui::ViewMediatorBase {
 public:
  void sendToView(const std::string& command, const std::string& data) override {
    calls.record(command + "(" + data + ")");
  }
  void onMessageFromView(const std::string&, const std::string&) override {}

  zzapp::testing::RecordingCalls calls;
};

}  // namespace zzanalytics::testing
