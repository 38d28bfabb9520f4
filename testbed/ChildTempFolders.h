#pragma once
// A death test re-runs the test program, whose fixture makes its own
// TempFolders; the child then dies without unwinding, so those folders and the
// semaphore sets keyed on their paths would outlive the run. While one of
// these objects lives, every TempFolder made in this process or a child that
// inherits the environment is named in a record; when it goes, the folders
// named there (other than this process's own) are removed with the sets
// their own objects would have removed.
// Not for use while other threads read the environment.

#include <ctime>
#include <string>

#include "testbed/TempFolder.h"

namespace zztestbed {

class ChildTempFolders {
 public:
  ChildTempFolders();
  ~ChildTempFolders();
  ChildTempFolders(const ChildTempFolders&) = delete;
  ChildTempFolders& operator=(const ChildTempFolders&) = delete;

  // The environment variable that names the record.
  static const char* const kRecordVariable;

 private:
  TempFolder record_folder_;
  std::string record_;
};

// Called by TempFolder with each folder it makes and when it made it.
void RecordTempFolder(const std::string& path, time_t made);

}  // namespace zztestbed
