#pragma once
// A private temporary folder for one test (a zztestbed::TempFolder), removed
// with everything in it at the end. With `asRoot`, ZADARIZIZO_ROOT points at it for the test's life
// (and ZADARIZIZO_CONSOLE_USER, ZADARIZIZO_IMAGE_RECORDS and
// ZADARIZIZO_CASE_SENSITIVE_VOLUME are cleared before and after).

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testbed/TempFolder.h"

namespace zztest {

class TempRoot {
 public:
  // In /tmp whatever $TMPDIR says: walking a home below this folder needs every
  // folder above it to belong to root (or the console user).
  explicit TempRoot(bool asRoot = true) : asRoot_(asRoot), folder_("/tmp") {
    // Reachable by others, for the tests that switch to another account.
    if (!path().empty()) chmod(path().c_str(), 0755);
    clearEnv();
    if (asRoot_) setenv("ZADARIZIZO_ROOT", path().c_str(), 1);
  }
  ~TempRoot() {
    clearEnv();
    if (asRoot_) unsetenv("ZADARIZIZO_ROOT");
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return folder_.path(); }
  std::string operator/(const std::string& rel) const { return path() + "/" + rel; }

  // Makes a folder (and parents) under the temp folder; returns its path.
  std::string mkdirs(const std::string& rel, mode_t mode = 0755) const {
    std::string p = path() + "/" + rel;
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    chmod(p.c_str(), mode);
    return p;
  }

  // Writes a file under the temp folder (parents made); returns its path.
  std::string write(const std::string& rel, const std::string& text) const {
    std::string p = path() + "/" + rel;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string selfName() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
  }

 private:
  static void clearEnv() {
    unsetenv("ZADARIZIZO_CONSOLE_USER");
    unsetenv("ZADARIZIZO_IMAGE_RECORDS");
    unsetenv("ZADARIZIZO_CASE_SENSITIVE_VOLUME");
  }
  bool asRoot_;
  zztestbed::TempFolder folder_;
};

}  // namespace zztest
