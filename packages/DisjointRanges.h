#pragma once
// A set of byte ranges [first, end) of which no two share a byte: the entries
// of an archive, as their extents become known. Adding one costs O(log n), so
// an archive of many small entries is checked in n log n, not n squared.

#include <cstddef>
#include <cstdint>
#include <map>

namespace zzpackages {

class DisjointRanges {
 public:
  // Adds [first, end) when it shares no byte with a range held; false (and
  // nothing added) when it does, or when it is empty (end <= first).
  bool addIfDisjoint(uint64_t first, uint64_t end);
  void clear() { ranges_.clear(); }
  size_t size() const { return ranges_.size(); }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // first -> end
};

}  // namespace zzpackages
