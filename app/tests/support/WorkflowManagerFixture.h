#pragma once
// Fixture for the workflow tests: a FakeWorkflowContext, a FakeWorkflowEnvironment
// (no real sleeps, a fixed clock, captured standard output), a log capture and
// a WorkflowManager over them that the test drives step by step.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/FakeWorkflowContext.h"
#include "core/tests/support/LogCapture.h"

namespace zzapp::testing {

class WorkflowManagerFixture : public ::testing::Test {
 protected:
  // Made on first use, so that a test can set the context and the environment first.
  WorkflowManager& manager() {
    if (!manager_) manager_ = std::make_unique<WorkflowManager>(context, env.build());
    return *manager_;
  }
  void destroyManager() { manager_.reset(); }

  // The data of the last page command with this name; null when none was sent.
  Json::Value lastCommandData(const std::string& command) const {
    std::string data;
    bool found = false;
    for (const auto& [name, text] : context.mediator.viewCommands()) {
      if (name == command) {
        data = text;
        found = true;
      }
    }
    Json::Value value;
    if (!found) return value;
    if (data.empty()) return Json::Value("");
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(data);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << data;
    return value;
  }
  int commandCount(const std::string& command) const {
    int n = 0;
    for (const auto& [name, text] : context.mediator.viewCommands()) n += name == command ? 1 : 0;
    return n;
  }
  int mediatorCalls(const std::string& operation) const {
    int n = 0;
    for (const auto& call : context.mediator.calls()) n += call.operation == operation ? 1 : 0;
    return n;
  }
  static std::vector<std::string> strings(const Json::Value& array) {
    std::vector<std::string> out;
    for (const auto& item : array) out.push_back(item.asString());
    return out;
  }
  int logCount(const std::string& message) const {
    int n = 0;
    for (const auto& line : log.lines()) n += line.message == message ? 1 : 0;
    return n;
  }
  size_t statusPackets() const {
    size_t n = 0;
    for (const auto& packet : context.gateway.packets()) n += packet.first == 6 ? 1 : 0;
    return n;
  }
  // Registers a handler that counts its calls for `state`.
  void countHandler(int32_t state, int* calls) {
    manager().setStateHandler(state, [calls](WorkflowManager&) { ++*calls; });
  }

  zevozo::testing::LogCapture log;
  FakeWorkflowContext context;
  FakeWorkflowEnvironment env;

 private:
  std::unique_ptr<WorkflowManager> manager_;
};

}  // namespace zzapp::testing
