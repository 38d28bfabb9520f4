#pragma once
// Free space and user quota of the volume holding a path. A failed file
// operation is reported as "disk full" when this says nothing is left.
// Paths that do not exist are judged by their nearest existing parent.
// Both calls may be made from any thread.

#include <cstdint>
#include <string>

namespace zevado {

class IQuotaProvider {
 public:
  virtual ~IQuotaProvider() = default;
  // 1 a user quota applies and availableBytes is what is left of it (0 when
  // used up); 0 no quota applies; -1 the quota could not be read.
  virtual int userQuotaAvailable(const std::string& path, uint64_t& availableBytes) = 0;
  // True with the bytes an unprivileged user may still write on the volume.
  virtual bool volumeFreeBytes(const std::string& path, uint64_t& freeBytes) = 0;
};

// statvfs and the kernel's user quotas.
IQuotaProvider& systemQuotaProvider();

}  // namespace zevado
