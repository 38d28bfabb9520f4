/*
 * Answers questions about the machine from system calls, environment variables and text the kernel
 * or udev provides, keeping nothing between calls. ReadSystemDriveName is the one that combines
 * the others' work: an override, then a udev label decoded by DecodeUdevLabel, then the mount
 * source found by MountSourceOfDevice.
 */
#include "platform/MachineFacts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
  // sysconf answers -1 for a value it cannot tell. Both factors are widened before multiplying, so
  // 4194304 pages of 4096 bytes give 17179869184 even where long has 32 bits.
  if (pages <= 0 || pageSize <= 0) return EIO;
  *bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  return 0;
}

int ReadProcessTranslatedControl(int* value) {
  if (!value) return EINVAL;
  const char* env = getenv("ZADARIZIZO_PROC_TRANSLATED");
  if (!env || !*env) return ENOENT;
  char* end = nullptr;
  // strtol sets errno only on failure, so an older value has to be cleared first. The check of
  // *end then refuses text such as "1x".
  errno = 0;
  long v = strtol(env, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return EINVAL;
  *value = static_cast<int>(v);
  return 0;
}

std::string DecodeUdevLabel(const std::string& linkName) {
  std::string out;
  for (size_t i = 0; i < linkName.size(); ++i) {
    // Needs all four characters of an escape: "My\x20Disk" becomes "My Disk", while a cut-off or
    // non-hexadecimal one is copied as it stands.
    if (linkName[i] == '\\' && i + 3 < linkName.size() && linkName[i + 1] == 'x') {
      int hi = zzplatform::HexDigitValue(linkName[i + 2]),
          lo = zzplatform::HexDigitValue(linkName[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // The loop's own step passes the fourth character.
        i += 3;
        continue;
      }
    }
    out += linkName[i];
  }
  return out;
}

std::string MountSourceOfDevice(const std::string& mountInfoText, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::string source;
  std::istringstream lines(mountInfoText);
  std::string line;
  while (std::getline(lines, line)) {
    // "<id> <parent> <major:minor> <root> <mount point> <options> [tags] - <type> <source> <options>"
    std::istringstream fields(line);
    std::string id, parent, dev;
    // The whole field is compared, so 8:1 does not match 8:17.
    if (!(fields >> id >> parent >> dev) || dev != device) continue;
    // The number of tags before the dash varies, so type and source are found from the dash and
    // not by counting fields.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, from;
    if (!(tail >> type >> from)) continue;
    if (from.compare(0, 5, "/dev/") == 0) from.erase(0, 5);
    // A later match overwrites an earlier one, as the last line listed wins.
    source = from;
  }
  return source;
}

int ReadSystemDriveName(std::string* name, const std::string& labelDir, const std::string& mountInfo) {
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
  // A missing label folder is no failure; the loop then has no entries and the mount source
  // decides.
  if (rc != 0 && rc != ENOENT && rc != ENOTDIR) return rc;
  // One file system can be listed under several names only in odd set-ups;
  // take the first by name so the answer does not depend on directory order.
  for (const std::string& entry : entries) {
    struct stat st;
    // stat follows the link to the device node: st_rdev is the device that node stands for, st_dev
    // the one holding the root folder.
    if (stat((labelDir + "/" + entry).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == rootSt.st_dev) {
      *name = DecodeUdevLabel(entry);
      return 0;
    }
  }
  // Without a label (most virtual machines and containers) the device the
  // file system was mounted from names it.
  std::ifstream in(mountInfo);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = MountSourceOfDevice(text.str(), major(rootSt.st_dev), minor(rootSt.st_dev));
  // Also reached when mountInfo could not be opened, as its text is then empty.
  if (source.empty()) return ENOENT;
  *name = source;
  return 0;
}

}  // namespace zzplatform
