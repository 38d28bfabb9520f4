#include "platform/MachineFacts.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/FolderListing.h"
#include "platform/RootPrefix.h"
#include "platform/HexText.h"

namespace zzplatform {

int ReadMachineName(std::string* machine) {
  if (!machine) return EINVAL;
  struct utsname u;
  if (uname(&u) != 0) return errno ? errno : EIO;
  *machine = u.machine;
  return 0;
}

int ReadPhysicalMemoryBytes(uint64_t* bytes) {
  if (!bytes) return EINVAL;
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return EIO;
  *bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  return 0;
}

int ReadProcessTranslatedControl(int* value) {
  if (!value) return EINVAL;
  const char* env = getenv("ZADARIZIZO_PROC_TRANSLATED");
  if (!env || !*env) return ENOENT;
  char* end = nullptr;
  errno = 0;
  long v = strtol(env, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return EINVAL;
  *value = static_cast<int>(v);
  return 0;
}

std::string DecodeUdevLabel(const std::string& linkName) {
  std::string out;
  for (size_t i = 0; i < linkName.size(); ++i) {
    if (linkName[i] == '\\' && i + 3 < linkName.size() && linkName[i + 1] == 'x') {
      int hi = zzplatform::HexDigitValue(linkName[i + 2]),
          lo = zzplatform::HexDigitValue(linkName[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += linkName[i];
  }
  return out;
}

int ReadSystemDriveName(std::string* name, const std::string& labelDir) {
  if (!name) return EINVAL;
  const char* env = getenv("ZADARIZIZO_SYSTEM_DRIVE_NAME");
  if (env && *env) {
    *name = env;
    return 0;
  }
  std::string root = RootPrefix();
  struct stat rootSt;
  if (stat(root.empty() ? "/" : root.c_str(), &rootSt) != 0) return errno;
  std::vector<std::string> entries;
  int rc = ListFolderNames(labelDir, &entries);
  if (rc != 0) return rc == ENOTDIR ? ENOENT : rc;
  // One file system can be listed under several names only in odd set-ups;
  // take the first by name so the answer does not depend on directory order.
  for (const std::string& entry : entries) {
    struct stat st;
    if (stat((labelDir + "/" + entry).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == rootSt.st_dev) {
      *name = DecodeUdevLabel(entry);
      return 0;
    }
  }
  return ENOENT;
}

}  // namespace zzplatform
