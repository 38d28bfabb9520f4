#pragma once
// A private temporary folder that is also the root prefix (ZADARIZIZO_ROOT)
// for the life of the object; removed afterwards, read-only folders included.
// Usable from any subsystem's tests (header only).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/TreeRemover.h"

namespace zzplatform::testing {

class ScratchRoot {
 public:
  ScratchRoot() {
    char pattern[] = "/tmp/zz-scratch-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "";
    const char* old = std::getenv("ZADARIZIZO_ROOT");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("ZADARIZIZO_ROOT", path_.c_str(), 1);
  }
  ~ScratchRoot() {
    if (hadOld_)
      ::setenv("ZADARIZIZO_ROOT", old_.c_str(), 1);
    else
      ::unsetenv("ZADARIZIZO_ROOT");
    if (!path_.empty()) zzplatform::RemoveTree(path_);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace zzplatform::testing
