#pragma once
// A private temporary folder for a test (mode 0700, under $TMPDIR or /tmp, or
// under a given folder), deleted with everything in it when the object goes,
// together with the semaphore sets keyed on its paths that were made since
// the folder was and left behind (SemaphoreSets.h).

#include <sys/types.h>

#include <ctime>
#include <string>

namespace zztestbed {

class TempFolder {
 public:
  TempFolder();
  // Made inside `parent` (which must exist).
  explicit TempFolder(const std::string& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string at(const std::string& rel) const;
  // Writes a file at rel (parent folders made as needed) and sets its mode.
  bool write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const;
  // When the folder was made (seconds since the epoch, rounded down).
  time_t made() const { return made_; }

 private:
  std::string path_;
  time_t made_ = 0;
};

}  // namespace zztestbed
