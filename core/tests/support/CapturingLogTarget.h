#pragma once
// A log target for tests: keeps every line it is handed, formatted, in memory.
// Usable from any subsystem's tests (header only).

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogTargetBase.h"
#include "core/LogTargetRegistry.h"

namespace zevozo::testing {

struct CapturedLine {
  int level;
  std::string label1, label2, module, component, errorId, subTag, message;
};

class CapturingLogTarget : public LogTargetBase {
 public:
  explicit CapturingLogTarget(const std::string& name, int level = 10) {
    setName(name);
    level_ = level;
  }
  bool start() override {
    ++starts;
    if (failStart) return false;
    started_ = true;
    return true;
  }
  bool stop() override {
    ++stops;
    started_ = false;
    return stopResult;
  }
  bool log(int level, const char* l1, const char* l2, const char* module, const char* component,
           const char* errorId, const char* subTag, const char* format, va_list args, int64_t,
           bool) override {
    if (level < level_) return true;
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lock(*mu_);
    lines_.push_back({level, s(l1), s(l2), s(module), s(component), s(errorId), s(subTag), buf});
    return true;
  }
  std::vector<CapturedLine> lines() const {
    std::lock_guard<std::mutex> lock(*mu_);
    return lines_;
  }
  // Messages only, for quick assertions.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }
  bool contains(const std::string& needle) const {
    for (auto& l : lines())
      if (l.message.find(needle) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(*mu_);
    lines_.clear();
  }
  int starts = 0, stops = 0;
  bool failStart = false, stopResult = true;

 private:
  static std::string s(const char* p) { return p ? p : ""; }
  // On the heap: targets live on test stacks, and std::mutex ends without telling
  // ThreadSanitizer, which then takes a later test's mutex at the same stack
  // address for this one and reports lock orders the two never formed. Freed
  // heap memory is forgotten by it.
  std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
  std::vector<CapturedLine> lines_;
};

}  // namespace zevozo::testing
