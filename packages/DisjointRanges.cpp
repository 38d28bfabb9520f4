#include "packages/DisjointRanges.h"

#include <iterator>

namespace zzpackages {

bool DisjointRanges::addIfDisjoint(uint64_t first, uint64_t end) {
  if (end <= first) return false;
  // The ranges held never overlap: only the one starting at or after `first`
  // and the one before it can reach into the new range.
  auto next = ranges_.lower_bound(first);
  if (next != ranges_.end() && next->first < end) return false;
  if (next != ranges_.begin() && std::prev(next)->second > first) return false;
  ranges_.emplace_hint(next, first, end);
  return true;
}

}  // namespace zzpackages
