#pragma once
// The two persisted workflow ids of the analytics events: kind 0 is the
// "zovWorkflowID" (file "temp_zov_wid"), kind 1 the "zovInstallerWorkflowID"
// (file "temp_ins_zov_wid"). Each file holds one braced upper-case GUID of 38
// characters without a line end and lies in the console user's framework
// folder (FileUtils special folder 27). Once written, an id is shared by every
// later run for that user; nothing deletes the files.
//
// The folder belongs to the user, and the elevated child reads and writes it
// as root, so nothing there may lead elsewhere: the folder is reached without
// following links (platform/OwnedPath.h), the file is opened with O_NOFOLLOW
// and must be a small regular file, and only a well-formed braced GUID counts
// as an id (anything else is replaced). A new id is written to a new file
// beside the old one (given to the user when the process is root) and renamed
// over it.

#include <functional>
#include <string>

#include "platform/OwnedPath.h"

namespace AnalyticsFramework {

// The persisted id of the kind (0 or 1), read or made; "" for another kind.
// reset: make and store a new id whatever is stored.
std::string getZovWorkflowID(int kind, bool reset = false);

// The same over a given folder, owner and GUID maker (the function above uses
// the console user's framework folder and StringUtils::generateUUIDString).
class ZovWorkflowIdStore {
 public:
  // Writes an upper-case UUID (36 characters); false when it cannot.
  using UuidGenerator = std::function<bool(std::string&)>;

  ZovWorkflowIdStore(std::string folder, zzplatform::PathOwner owner, UuidGenerator generator);

  // When the stored text starts with a braced GUID (38 characters), that id;
  // otherwise a new one ("{" + UUID + "}", or the fixed default id when no
  // UUID can be made), stored for the next call. A store that fails still
  // returns the new id, so the next call makes another.
  std::string get(int kind, bool reset);

  // "temp_zov_wid", "temp_ins_zov_wid", or null for another kind.
  static const char* FileName(int kind);
  // "{" + 8-4-4-4-12 hexadecimal digits + "}".
  static bool IsBracedGuid(const std::string& text);

  static constexpr const char* kDefaultId = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";

 private:
  bool store(const char* name, const std::string& id);

  std::string folder_;
  zzplatform::PathOwner owner_;
  UuidGenerator generator_;
};

}  // namespace AnalyticsFramework
