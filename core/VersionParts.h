#pragma once
// The first five dotted parts of a version text ("2.7.0.15" -> 2, 7, 0, 15, 0).
// Callers create it zeroed; StringUtils::parseVersionParts overwrites only as
// many parts as the text has.

#include <cstdint>

namespace zevozo {

struct VersionParts {
  int64_t part1 = 0;
  int64_t part2 = 0;
  int64_t part3 = 0;
  int64_t part4 = 0;
  int64_t part5 = 0;
};

}  // namespace zevozo
