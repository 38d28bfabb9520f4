#pragma once
// A thread-safe list of the calls a fake received, as "name(arg,arg)" texts.

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zzapp::testing {

class RecordingCalls {
 public:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Calls whose text starts with `prefix`.
  int count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

inline std::string joinParams(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [k, v] : params) out += (out.empty() ? "" : ",") + k + "=" + v;
  return "{" + out + "}";
}

}  // namespace zzapp::testing
