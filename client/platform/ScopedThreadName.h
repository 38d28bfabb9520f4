#pragma once
// Names the current thread for a scope (OSUtils::SetThreadName) and gives it
// back exactly the name it had before (OSUtils::ApplyThreadName). For the
// controller's request threads and the ingest worker.

#include <string>

namespace zaruz::ruvodi::internal {

class ScopedThreadName {
 public:
  explicit ScopedThreadName(const std::string& name);
  ~ScopedThreadName();
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  std::string previous_;
};

}  // namespace zaruz::ruvodi::internal
