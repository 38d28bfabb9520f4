/*
 * Creates a uniquely named directory on construction and removes it, along with its semaphore
 * sets, on destruction. An empty path_ means creation failed; the destructor and write() both test
 * for it before they touch the disk.
 */
#include "testbed/TempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "testbed/ChildTempFolders.h"
#include "testbed/SemaphoreSets.h"

namespace zztestbed {

namespace fs = std::filesystem;

namespace {

std::string defaultParent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

TempFolder::TempFolder() : TempFolder(defaultParent()) {}

TempFolder::TempFolder(const std::string& parent) {
  std::string tmpl = parent + "/zz-test.XXXXXX";
  // Read before the folder exists, so that made_ is not later than the making of anything inside
  // it.
  made_ = ::time(nullptr);
  if (::mkdtemp(tmpl.data())) {
    path_ = tmpl;
    RecordTempFolder(path_, made_);
  }
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  RemoveSemaphoreSetsKeyedUnder(path_, made_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempFolder::at(const std::string& rel) const { return path_ + "/" + rel; }

bool TempFolder::write(const std::string& rel, const std::string& bytes, mode_t mode) const {
  if (path_.empty()) return false;
  const fs::path p = at(rel);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return false;
  {
    // The inner scope closes and flushes the stream before chmod, so a new file can be given a
    // read-only mode such as 0444.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  return ::chmod(p.c_str(), mode) == 0;
}

}  // namespace zztestbed
