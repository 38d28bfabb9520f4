#pragma once
// Captures everything logged through ZevozoLog and AppLog while alive.
// Framework lines: module "ZevozoUtils", component = the framework class.
// Application lines: module "VURO", component = the class name.

#include <memory>

#include "core/Logger.h"
#include "core/ZevozoLog.h"
#include "core/tests/support/CapturingLogTarget.h"

namespace zevozo::testing {

class LogCapture {
 public:
  LogCapture() : target_("zz.test.capture"), logger_("zz.test.capture") {
    LogTargetRegistry::getInstance()->addTarget(&target_);
    SetAppLogHookLogger(&logger_);
    SetZevozoLogCallback(AppLogHook.callback, nullptr);
  }
  ~LogCapture() {
    SetZevozoLogCallback(nullptr, nullptr);
    SetAppLogHookLogger(nullptr);
    LogTargetRegistry::getInstance()->removeTarget(&target_);
  }
  CapturingLogTarget& target() { return target_; }
  bool contains(const std::string& s) const { return target_.contains(s); }
  std::vector<CapturedLine> lines() const { return target_.lines(); }

 private:
  CapturingLogTarget target_;
  Logger logger_;
};

}  // namespace zevozo::testing
