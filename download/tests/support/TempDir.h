/*
 * Gives a test a fresh folder made by mkdtemp, plus helpers that read and write whole files as raw
 * bytes; paths taken from the object hold good for as long as it lives.
 */
#pragma once
// A private temporary folder, removed with its contents (links not followed)
// when the object goes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zevado::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zzdl.XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    // An empty path marks a failed mkdtemp, so the destructor has nothing to remove.
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace zevado::testing
