#pragma once
// A private temporary folder for one test, removed with everything in it at
// the end. With `asRoot`, ZADARIZIZO_ROOT points at it for the test's life
// (and ZADARIZIZO_CONSOLE_USER, ZADARIZIZO_IMAGE_RECORDS and
// ZADARIZIZO_CASE_SENSITIVE_VOLUME are cleared before and after).

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zztest {

class TempRoot {
 public:
  explicit TempRoot(bool asRoot = true) : asRoot_(asRoot) {
    char tmpl[] = "/tmp/zz-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
    // Walking a home below this folder needs it to belong to root (or the
    // console user), which mkdtemp gives, and to be reachable by others.
    if (!path_.empty()) chmod(path_.c_str(), 0755);
    clearEnv();
    if (asRoot_) setenv("ZADARIZIZO_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    clearEnv();
    if (asRoot_) unsetenv("ZADARIZIZO_ROOT");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Makes a folder (and parents) under the temp folder; returns its path.
  std::string mkdirs(const std::string& rel, mode_t mode = 0755) const {
    std::string p = path_ + "/" + rel;
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    chmod(p.c_str(), mode);
    return p;
  }

  // Writes a file under the temp folder (parents made); returns its path.
  std::string write(const std::string& rel, const std::string& text) const {
    std::string p = path_ + "/" + rel;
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
  std::string path_;
};

}  // namespace zztest
