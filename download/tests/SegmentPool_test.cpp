/*
 * Tests a download segment and the pool of slots that holds segments by index. A segment knows its
 * byte range, owns a buffer and counts the chunks queued for writing, which decides when it is
 * complete. The pool and its callers share ownership of a segment, so emptying or refilling a slot
 * drops only the pool's share. A pool must be given its slots with allocatePool first; of the two
 * ways to create a segment, only createNextSegmentInPool may enlarge it.
 */
#include "download/SegmentPool.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;

TEST(SegmentTest, PlacesItselfAndItsHeadIsTheEventRecord) {
  Segment segment(1000, 500, 3);
  EXPECT_EQ(segment.firstByte(), 1000u);
  EXPECT_EQ(segment.lastByte(), 1499u);
  segment.set(0, 0, 4);
  EXPECT_EQ(segment.lastByte(), 0u);  // a length of 0 is "unknown"

  segment.set(64, 16, 7);
  ASSERT_TRUE(segment.allocateBuffer());
  uint8_t* first = segment.buffer();
  ASSERT_TRUE(segment.allocateBuffer(1024));
  // The 1024 asked for has no effect here: the buffer made for the segment's length of 16 stays,
  // and so does its size.
  EXPECT_EQ(segment.buffer(), first) << "an existing buffer is kept";
  EXPECT_EQ(segment.bufferSize(), 16u);

  const DLESegmentInfo* info = segment.info();
  EXPECT_EQ(info->segmentLength, 16u);
  EXPECT_EQ(info->segmentIndex, 7u);
  EXPECT_EQ(info->buffer, first);

  segment.setBytesPresent(10);
  segment.setBytesHandled(4);
  segment.releaseBuffer();
  EXPECT_EQ(segment.buffer(), nullptr);
  EXPECT_EQ(segment.info()->buffer, nullptr);
  // Both counts describe bytes in the buffer, so they go back to 0 together with it.
  EXPECT_EQ(segment.bytesPresent(), 0u);
  EXPECT_EQ(segment.bytesHandled(), 0u);
}

TEST(SegmentTest, CompletesOnlyWhenTheLastChunkAndAllOthersAreWritten) {
  Segment segment(0, 100, 0);
  segment.chunkQueued();
  segment.chunkQueued();
  segment.chunkQueued();
  EXPECT_FALSE(segment.chunkWritten(false));
  // The last chunk written while an earlier one is still out: not complete yet.
  EXPECT_FALSE(segment.chunkWritten(true));
  // Completion needs both conditions, in whichever order they come: the last chunk has been
  // written and the count of outstanding chunks is 0. Here the count goes 3, 2, 1, 0, and the last
  // chunk was already seen at 1.
  EXPECT_TRUE(segment.chunkWritten(false));
  EXPECT_EQ(segment.chunksOutstanding(), 0u);

  segment.chunkQueued();
  segment.chunkDropped();
  segment.chunkQueued();
  EXPECT_TRUE(segment.chunkWritten(true)) << "a dropped chunk no longer holds the segment back";
}

TEST(SegmentPoolTest, CreateNextGrowsByDoublingOnce) {
  EngineLogCapture log;
  SegmentPool pool;
  ASSERT_TRUE(pool.allocatePool(8));
  SegmentPool::SegmentPtr segment;
  // Index 8 is one past the 8 slots, so the pool doubles to 16 and the index fits. Index 17 below
  // would need a second doubling, which is refused.
  ASSERT_TRUE(pool.createNextSegmentInPool(8, &segment));
  EXPECT_EQ(pool.capacity(), 16u);
  EXPECT_EQ(pool.segmentAt(8), segment);

  SegmentPool other;
  ASSERT_TRUE(other.allocatePool(8));
  EXPECT_FALSE(other.createNextSegmentInPool(17, &segment))
      << "16 slots after doubling are not enough";
  EXPECT_TRUE(log.contains("too big index for a basic pool"));
  EXPECT_FALSE(other.createNextSegmentInPool(1, nullptr));
  EXPECT_TRUE(log.contains("createNextSegmentInPool: null param"));
}

TEST(SegmentPoolTest, CreateAndGetNeverGrowsAndFreeChecksBounds) {
  EngineLogCapture log;
  SegmentPool pool;
  ASSERT_TRUE(pool.allocatePool(4));
  SegmentPool::SegmentPtr segment;
  EXPECT_FALSE(pool.createAndGetSegmentFromPool(4, &segment));
  EXPECT_TRUE(log.contains("createAndGetSegmentFromPool : index (4) out of bound (4)"));
  EXPECT_EQ(pool.capacity(), 4u);
  EXPECT_FALSE(pool.createAndGetSegmentFromPool(0, nullptr));

  // Index 2 is within the 4 slots, and that is all a free asks for; index 4 is the first one out
  // of bounds.
  EXPECT_TRUE(pool.freeSegmentInPool(2)) << "an empty slot frees without complaint";
  EXPECT_FALSE(pool.freeSegmentInPool(4));
  EXPECT_TRUE(log.contains("freeSegmentInPool : index (4) out of bound (4)"));
}

TEST(SegmentPoolTest, FreeingOrReplacingASlotNeverFreesASegmentAJobHolds) {
  SegmentPool pool;
  ASSERT_TRUE(pool.allocatePool(2));
  SegmentPool::SegmentPtr held;
  ASSERT_TRUE(pool.createAndGetSegmentFromPool(0, &held));
  held->set(0, 8, 0);
  ASSERT_TRUE(held->allocateBuffer());
  // A weak pointer doesn't keep the segment alive, so at the end it can tell whether the last
  // owner really let go.
  std::weak_ptr<Segment> watch = held;

  // A restarted stream puts a new segment at the same index.
  SegmentPool::SegmentPtr replacement;
  ASSERT_TRUE(pool.createNextSegmentInPool(0, &replacement));
  EXPECT_NE(replacement, held);
  held->buffer()[7] = 42;  // still ours, still alive (ASan watches)

  // The old segment's completion must not free the new one.
  EXPECT_TRUE(pool.freeSegmentInPool(0, held.get()));
  // Given a segment pointer, the pool empties the slot only if it still holds that very segment. A
  // mismatch is no error: the call above returned true and left the replacement in place.
  EXPECT_EQ(pool.segmentAt(0), replacement);
  EXPECT_TRUE(pool.freeSegmentInPool(0, replacement.get()));
  EXPECT_EQ(pool.segmentAt(0), nullptr);

  // The pool gave up its share when the slot was refilled, which leaves this as the last owner.
  held.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(SegmentPoolTest, AllocatingAgainDropsEverySegment) {
  SegmentPool pool;
  ASSERT_TRUE(pool.allocatePool(3));
  std::weak_ptr<Segment> watch[3];
  for (uint64_t i = 0; i < 3; ++i) {
    SegmentPool::SegmentPtr segment;
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(i, &segment));
    ASSERT_TRUE(segment->allocateBuffer(64));
    watch[i] = segment;
  }
  EXPECT_EQ(pool.usedSlots(), 3u);
  ASSERT_TRUE(pool.allocatePool(5));
  EXPECT_EQ(pool.capacity(), 5u);
  EXPECT_EQ(pool.usedSlots(), 0u);
  // The local pointers went out of scope inside the loop, so the pool was the only owner left and
  // its new allocation destroyed all three segments.
  for (auto& w : watch) EXPECT_TRUE(w.expired());

  pool.freeAllSegments();
  EXPECT_EQ(pool.capacity(), 0u);
}

}  // namespace
}  // namespace zevado
