#pragma once
// Bounds checks of the binary-file readers: does [offset, offset+length) lie
// inside a buffer of limit bytes? Written so that no sum can overflow.

#include <cstdint>

namespace zevozo {

inline bool RangeFits(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

}  // namespace zevozo
