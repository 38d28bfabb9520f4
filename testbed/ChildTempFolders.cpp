#include "testbed/ChildTempFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "testbed/SemaphoreSets.h"

namespace zztestbed {

const char* const ChildTempFolders::kRecordVariable = "ZZ_TEST_CHILD_FOLDERS";

ChildTempFolders::ChildTempFolders() {
  if (record_folder_.path().empty()) return;
  record_ = record_folder_.at("folders");
  ::setenv(kRecordVariable, record_.c_str(), 1);
}

ChildTempFolders::~ChildTempFolders() {
  if (record_.empty()) return;
  ::unsetenv(kRecordVariable);
  // Each line is "<pid> <made> <path>"; the folders this process made are
  // its own objects' to remove, and may still be in use.
  const std::string own = std::to_string(::getpid()) + " ";
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(0, own.size(), own) == 0) continue;
    const size_t second = line.find(' ', space + 1);
    if (second == std::string::npos) continue;
    const time_t made = static_cast<time_t>(std::strtoll(line.c_str() + space + 1, nullptr, 10));
    const std::string path = line.substr(second + 1);
    // Only what a TempFolder makes.
    if (path.empty() || path[0] != '/' ||
        std::filesystem::path(path).filename().string().rfind("zz-test.", 0) != 0) {
      continue;
    }
    RemoveSemaphoreSetsKeyedUnder(path, made);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

void RecordTempFolder(const std::string& path, time_t made) {
  const char* record = std::getenv(ChildTempFolders::kRecordVariable);
  if (!record || !*record) return;
  // One short line per write with O_APPEND: children that make folders at
  // the same time do not mix their lines.
  const int fd = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line =
      std::to_string(::getpid()) + " " + std::to_string(static_cast<long long>(made)) + " " + path + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace zztestbed
