/*
 * Checks by table which half-open ranges a DisjointRanges set accepts. Each case starts from a
 * fresh set, and every attempt is judged by both the returned verdict and the resulting size.
 */
#include "packages/DisjointRanges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zzpackages::DisjointRanges;

// Each case adds its ranges in order to a set holding [100, 200) and
// [300, 400): which of them are taken.
TEST(DisjointRangesTest, ARangeIsTakenOnlyWhenItSharesNoByte) {
  struct Range {
    uint64_t first, end;
    bool taken;
  };
  struct Case {
    const char* what;
    std::vector<Range> ranges;
  };
  // Ends are exclusive: 200 to 300 shares nothing with its neighbours, while 199 to 250 shares
  // byte 199.
  const Case cases[] = {
      {"touching both neighbours", {{200, 300, true}}},
      {"before the first, touching it", {{0, 100, true}}},
      {"one byte into the range before", {{199, 250, false}}},
      {"one byte into the range after", {{250, 301, false}}},
      {"the same start", {{100, 101, false}}},
      {"inside one", {{150, 160, false}}},
      {"around one", {{50, 450, false}}},
      {"after the last", {{400, 500, true}, {450, 460, false}}},
      {"empty", {{250, 250, false}}},
      {"refused, then its room taken", {{150, 250, false}, {200, 250, true}, {249, 251, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisjointRanges set;
    // The higher range goes in first, so the setup itself also inserts before an existing range.
    ASSERT_TRUE(set.addIfDisjoint(300, 400));
    ASSERT_TRUE(set.addIfDisjoint(100, 200));
    size_t held = 2;
    for (const Range& r : c.ranges) {
      EXPECT_EQ(set.addIfDisjoint(r.first, r.end), r.taken) << r.first << "-" << r.end;
      if (r.taken) ++held;
      // A refusal must leave the size alone: the last case gives 2, 3, 3.
      EXPECT_EQ(set.size(), held);
    }
  }
}

}  // namespace
