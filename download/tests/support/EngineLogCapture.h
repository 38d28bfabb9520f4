/*
 * Registers a capturing target with the shared log registry for the lifetime of one object, so a
 * test can search, copy, count or clear what the engine logged in that span.
 */
#pragma once
// Captures the engine log's lines (logger "Zevado") while alive.

#include <string>
#include <vector>

#include "core/LogTargetRegistry.h"
#include "core/tests/support/CapturingLogTarget.h"
#include "download/EngineLog.h"

namespace zevado::testing {

class EngineLogCapture {
 public:
  EngineLogCapture() : target_(kEngineLoggerName) {
    zevozo::LogTargetRegistry::getInstance()->addTarget(&target_);
  }
  ~EngineLogCapture() { zevozo::LogTargetRegistry::getInstance()->removeTarget(&target_); }
  // The registry is given the address of target_, so a copy would hold a target that was never
  // added.
  EngineLogCapture(const EngineLogCapture&) = delete;
  EngineLogCapture& operator=(const EngineLogCapture&) = delete;

  bool contains(const std::string& text) const { return target_.contains(text); }
  std::vector<std::string> messages() const { return target_.messages(); }
  std::vector<zevozo::testing::CapturedLine> lines() const { return target_.lines(); }
  // How many lines hold the text.
  int count(const std::string& text) const {
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int n = 0;
    for (auto& m : target_.messages())
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }
  void clear() { target_.clear(); }

 private:
  zevozo::testing::CapturingLogTarget target_;
};

}  // namespace zevado::testing
