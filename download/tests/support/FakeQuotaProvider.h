#pragma once
// Free space and quota as a test sets them.

#include <atomic>
#include <cstdint>
#include <string>

#include "download/IQuotaProvider.h"

namespace zevado::testing {

class FakeQuotaProvider : public IQuotaProvider {
 public:
  int userQuotaAvailable(const std::string&, uint64_t& availableBytes) override {
    availableBytes = quotaAvailable;
    return quotaResult;
  }
  bool volumeFreeBytes(const std::string&, uint64_t& freeBytes) override {
    freeBytes = freeBytesValue;
    return volumeReadable;
  }

  int quotaResult = 0;  // 1 quota applies, 0 none, -1 unreadable
  uint64_t quotaAvailable = 0;
  uint64_t freeBytesValue = 1ull << 30;
  bool volumeReadable = true;
};

}  // namespace zevado::testing
