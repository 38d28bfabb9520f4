#pragma once
// The system's free-space and quota facts: statvfs for the volume, the
// kernel's user quotas (quotactl on the block device that /proc/self/mountinfo
// names for the path) for the effective user. Stateless; any thread.

#include <cstdint>
#include <string>

#include "download/IQuotaProvider.h"

namespace zevado {

class SystemQuotaProvider final : public IQuotaProvider {
 public:
  // 0 for root (real or effective) without asking the volume, and for volumes
  // without user quotas; -1 when the quota cannot be read.
  int userQuotaAvailable(const std::string& path, uint64_t& availableBytes) override;
  // f_bavail * f_frsize of the volume holding the path (or its nearest existing parent).
  bool volumeFreeBytes(const std::string& path, uint64_t& freeBytes) override;

  // The quota arithmetic: limit = the soft limit, or the hard one when the soft
  // one is 0; both 0 means no quota (0). Otherwise 1 with what is left below
  // the limit (0 when at or over it).
  static int availableFromLimits(uint64_t softLimitBytes, uint64_t hardLimitBytes,
                                 uint64_t currentBytes, uint64_t& availableBytes);

  // The mount source of the mount that holds resolvedPath (an absolute path
  // without links), from the text of a mountinfo file: the longest mount point
  // that contains the path, the later one of equal mount points.
  static bool mountSourceFor(const std::string& mountinfo, const std::string& resolvedPath,
                             std::string& source);

  // The path itself when it exists, else its nearest existing parent, with
  // links resolved; "" when nothing can be resolved.
  static std::string nearestExistingPath(const std::string& path);
};

}  // namespace zevado
