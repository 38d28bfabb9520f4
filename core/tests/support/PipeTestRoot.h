#pragma once
// A private root for the pipe channel's tests: ZADARIZIZO_ROOT is a new
// temporary folder (so the channel's "/tmp" is its own), nobody is at the
// console unless a test says otherwise, and each test gets a fresh channel name.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/StringUtils.h"
#include "core/tests/support/ProcessTestFolder.h"
#include "testbed/TempFolder.h"

namespace zevozo::testing {

class PipeTestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    ASSERT_FALSE(root_.empty());
    ::setenv("ZADARIZIZO_ROOT", root_.c_str(), 1);
    std::string uuid;
    ASSERT_TRUE(StringUtils::generateUUIDString(uuid));
    name_ = "zz-test-" + uuid;
  }

  void TearDown() override { ::unsetenv("ZADARIZIZO_ROOT"); }

  // The channel's folder, made the way the channel makes it.
  std::string tmpFolder(bool create = false) const {
    std::string folder = root_ + "/tmp";
    if (create) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 01777);
    }
    return folder;
  }
  std::string fifo(const std::string& suffix) const { return tmpFolder() + "/" + name_ + suffix; }
  bool tmpFolderIsEmpty() const {
    std::error_code ec;
    return !std::filesystem::exists(tmpFolder(), ec) || std::filesystem::is_empty(tmpFolder(), ec);
  }

  zztestbed::TempFolder folder_{"/tmp"};
  std::string root_;
  std::string name_;
  ScopedEnv console_{"ZADARIZIZO_CONSOLE_USER", "-"};
};

}  // namespace zevozo::testing
