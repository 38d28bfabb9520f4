/*
 * Finds how much may still be written to a volume, by free blocks and by user quota. Both
 * questions start by resolving the path to something that exists, as the target may not have been
 * created yet. The quota question then looks up the device in mountinfo, asks the kernel whether
 * quotas are on there, reads the user's limits and leaves the subtraction to availableFromLimits.
 * The byte count of a quota answer has a meaning only when the return value is 1.
 */
#include "download/SystemQuotaProvider.h"

#include <sys/quota.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "download/EngineLog.h"

namespace zevado {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes as \ooo.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // \040 becomes 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits behind
    // it is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool containsPath(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return true;
  // The next character must be a slash, so /data holds /data/x but not /database.
  return path.size() >= mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// Errors that mean the volume has no user quotas to read.
bool meansNoQuota(int error) {
  switch (error) {
    case ESRCH:       // quotas are not switched on
    case ENOSYS:      // kernel without quota support
    case ENOTBLK:     // not a block device
    case EOPNOTSUPP:  // file system without quotas
    case ENOENT:      // no device node (virtual and overlay file systems)
    case ENODEV:
      return true;
    // Other errors, EIO for one, do not tell whether quotas exist, so userQuotaAvailable reports
    // them as -1.
    default:
      return false;
  }
}

}  // namespace

IQuotaProvider& systemQuotaProvider() {
  static SystemQuotaProvider* provider = new SystemQuotaProvider();
  return *provider;
}

std::string SystemQuotaProvider::nearestExistingPath(const std::string& path) {
  std::string current = path.empty() ? std::string(".") : path;
  // Any realpath failure moves one level up: with only /a present, /a/b/c is tried, then /a/b,
  // then /a. The count ends the loop when even "." cannot be resolved, as that step would repeat
  // itself.
  for (int guard = 0; guard < PATH_MAX; ++guard) {
    char* resolved = ::realpath(current.c_str(), nullptr);
    if (resolved) {
      std::string result(resolved);
      std::free(resolved);
      return result;
    }
    auto slash = current.find_last_of('/');
    if (slash == std::string::npos) {
      current = ".";
    } else if (slash == 0) {
      if (current == "/") return "";
      current = "/";
    } else {
      current.resize(slash);
    }
  }
  return "";
}

bool SystemQuotaProvider::mountSourceFor(const std::string& mountinfo,
                                         const std::string& resolvedPath, std::string& source) {
  std::istringstream lines(mountinfo);
  std::string line;
  size_t bestLength = 0;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    if (parts.size() < 5) continue;
    size_t dash = 0;
    // The number of optional fields varies, so the lone dash that ends them is searched for; the
    // file system type and then the source follow it. In "36 35 98:0 / /mnt rw - ext4 /dev/sda1
    // rw" the dash is part 6 and the source part 8. The search starts at 6, so 0 can stand for no
    // dash.
    for (size_t i = 6; i < parts.size(); ++i) {
      if (parts[i] == "-") {
        dash = i;
        break;
      }
    }
    if (dash == 0 || dash + 2 >= parts.size()) continue;
    std::string mountPoint = unescapeMountField(parts[4]);
    if (!containsPath(mountPoint, resolvedPath)) continue;
    // Equal length means the same mount point, because both are prefixes of the path, and the
    // later mount covers the earlier one.
    if (!found || mountPoint.size() >= bestLength) {
      bestLength = mountPoint.size();
      source = unescapeMountField(parts[dash + 2]);
      found = true;
    }
  }
  return found;
}

int SystemQuotaProvider::availableFromLimits(uint64_t softLimitBytes, uint64_t hardLimitBytes,
                                             uint64_t currentBytes, uint64_t& availableBytes) {
  availableBytes = 0;
  uint64_t limit = softLimitBytes ? softLimitBytes : hardLimitBytes;
  if (limit == 0) {
    engineLogger().trace(
        "Note there is Quota on system and not configured or zero quotaLimit specified for this "
        "user. Treating as quota not enabled.");
    return 0;
  }
  // With limits 1000 and 2000 and 300 in use, 700 are left. At 1500 in use the test keeps the
  // unsigned subtraction from wrapping, and the answer is 0.
  if (currentBytes < limit) availableBytes = limit - currentBytes;
  engineLogger().trace("outAvailableQuotaSize (%llu) ?",
                       static_cast<unsigned long long>(availableBytes));
  return 1;
}

int SystemQuotaProvider::userQuotaAvailable(const std::string& path, uint64_t& availableBytes) {
  if (::geteuid() == 0 || ::getuid() == 0) return 0;
  availableBytes = 0;

  std::string resolved = nearestExistingPath(path);
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  std::string device;
  if (resolved.empty() || !mountSourceFor(text.str(), resolved, device)) return 0;

  struct dqinfo info {};
  uid_t uid = ::geteuid();
  if (::quotactl(QCMD(Q_GETINFO, USRQUOTA), device.c_str(), 0, reinterpret_cast<caddr_t>(&info)) !=
      0) {
    // errno is copied at once, as logging may change it.
    int error = errno;
    if (meansNoQuota(error)) return 0;
    engineLogger().error(
        "SystemQuotaProvider",
        "Error util_GetQuotaSize got (%d) while querying isQutoaEnabled. Errorno (%d). error msg "
        "-- %s",
        -1, error, std::strerror(error));
    return -1;
  }
  engineLogger().trace("isQutoaEnabled %d userID %d ", 1, static_cast<int>(uid));

  struct dqblk quota {};
  if (::quotactl(QCMD(Q_GETQUOTA, USRQUOTA), device.c_str(), static_cast<int>(uid),
                 reinterpret_cast<caddr_t>(&quota)) != 0) {
    int error = errno;
    // Here ESRCH means that no quota is found for this user, which counts as no limit.
    if (error == ESRCH) return 0;
    engineLogger().error(
        "SystemQuotaProvider",
        "Error util_GetQuotaSize got error (%d) while querying quota information. Errorno (%d). "
        "error msg -- %s",
        -1, error, std::strerror(error));
    return -1;
  }
  // Block limits come in 1 KiB quota blocks; the current use in bytes.
  uint64_t soft = quota.dqb_bsoftlimit * QIF_DQBLKSIZE;
  uint64_t hard = quota.dqb_bhardlimit * QIF_DQBLKSIZE;
  engineLogger().trace("dqb_bsoftlimit (%llu) ?", static_cast<unsigned long long>(soft));
  engineLogger().trace("dqb_bhardlimit (%llu) ?", static_cast<unsigned long long>(hard));
  engineLogger().trace("dqb_curbytes (%llu) ?",
                       static_cast<unsigned long long>(quota.dqb_curspace));
  return availableFromLimits(soft, hard, quota.dqb_curspace, availableBytes);
}

bool SystemQuotaProvider::volumeFreeBytes(const std::string& path, uint64_t& freeBytes) {
  freeBytes = 0;
  std::string resolved = nearestExistingPath(path);
  if (resolved.empty()) return false;
  struct statvfs info {};
  if (::statvfs(resolved.c_str(), &info) != 0) return false;
  // f_bavail leaves out the blocks reserved for root. The casts widen both factors first, so the
  // product is not cut to 32 bits where those types are narrower.
  freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

}  // namespace zevado
