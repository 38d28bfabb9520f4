/*
 * Answers both ways of starting a program from preset fields and files the argument vectors in two
 * lists, one for runs that are waited for and one for detached starts.
 */
#pragma once
// Recording ProgramRunner: keeps every argument vector, starts nothing.

#include <mutex>
#include <vector>

#include "app/ProgramRunner.h"

namespace zzapp::testing {

class FakeProgramRunner : public ProgramRunner {
 public:
  bool startResult = true;
  int64_t exitStatus = 0;

  std::vector<std::vector<std::string>> waited() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waited_;
  }
  std::vector<std::vector<std::string>> detached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return detached_;
  }

  bool runAndWait(const std::vector<std::string>& argv, int64_t* status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    waited_.push_back(argv);
    // A null status is accepted. When startResult is false the caller's status stays untouched, so
    // exitStatus is seen only after a successful start.
    if (startResult && status) *status = exitStatus;
    return startResult;
  }
  bool startDetached(const std::vector<std::string>& argv) override {
    std::lock_guard<std::mutex> lock(mutex_);
    detached_.push_back(argv);
    return startResult;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> waited_;
  std::vector<std::vector<std::string>> detached_;
};

}  // namespace zzapp::testing
