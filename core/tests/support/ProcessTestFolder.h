#pragma once
// Support for the process tests: a private folder that also serves as
// ZADARIZIZO_ROOT, copies of the probe program (tests/helpers/ProcessProbe.cpp)
// placed in it, and environment changes undone at the end of a test.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace zevozo::testing {

using ScopedEnv = zztestbed::ScopedEnv;

class ProcessTestFolder {
 public:
  ProcessTestFolder() : root_("ZADARIZIZO_ROOT", nullptr), folder_("/tmp"), path_(folder_.path()) {
    // Readable for the unprivileged account the root tests switch to.
    chmod(path_.c_str(), 0755);
    setenv("ZADARIZIZO_ROOT", path_.c_str(), 1);
  }
  ProcessTestFolder(const ProcessTestFolder&) = delete;
  ProcessTestFolder& operator=(const ProcessTestFolder&) = delete;

  bool ok() const { return !path_.empty() && std::filesystem::exists(ProbeProgram()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

  // A copy of the probe at <folder>/<relative>, folders created, mode 0755.
  std::string copyProbe(const std::string& relative) const {
    std::string target = file(relative);
    std::error_code ec;
    std::filesystem::path p(target);
    std::filesystem::create_directories(p.parent_path(), ec);
    for (auto q = p.parent_path(); q.string().size() > path_.size(); q = q.parent_path())
      chmod(q.c_str(), 0755);
    std::filesystem::copy_file(ProbeProgram(), target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    chmod(target.c_str(), 0755);
    return ec ? std::string() : target;
  }

  // In the build tree's core folder (testbed/TestPaths.h), whichever
  // folder's test program asks.
  static std::string ProbeProgram() { return zztestbed::BinaryDir() + "/core/zz_core_process_probe"; }

 private:
  ScopedEnv root_;
  zztestbed::TempFolder folder_;
  std::string path_;
};

// Waits for a file that a detached program writes; false when it never came.
inline bool WaitForFile(const std::string& path) {
  return zztestbed::eventually([&] { return std::filesystem::exists(path); });
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zevozo::testing
