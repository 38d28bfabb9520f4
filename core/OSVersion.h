#pragma once
// The running system's version as three numbers, compared major, then minor,
// then patch (CompareOSVersions in core/OSFacts.h).

#include <cstdint>

namespace zevozo {

struct OSVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

}  // namespace zevozo
