#include "download/SegmentBufferRecycler.h"

#include <gtest/gtest.h>

#include <memory>

#include "download/SegmentPool.h"

namespace zevado {
namespace {

using Recycler = SegmentBufferRecycler;

TEST(SegmentBufferRecyclerTest, AReturnedBufferServesTheNextRequestThatFits) {
  auto recycler = std::make_shared<Recycler>(2);
  auto first = Recycler::acquire(recycler, 4096);
  ASSERT_TRUE(first);
  uint8_t* memory = first.get();
  first[4095] = 7;
  first.reset();
  EXPECT_EQ(recycler->keptBuffers(), 1u);

  // Larger than anything kept: a new buffer; the kept one stays.
  auto large = Recycler::acquire(recycler, 8192);
  ASSERT_TRUE(large);
  EXPECT_NE(large.get(), memory);
  EXPECT_EQ(recycler->keptBuffers(), 1u);

  // Smaller or equal: the kept one, whole.
  auto again = Recycler::acquire(recycler, 100);
  EXPECT_EQ(again.get(), memory);
  EXPECT_EQ(again[4095], 7);
  EXPECT_EQ(recycler->allocations(), 2u);
  EXPECT_EQ(recycler->keptBuffers(), 0u);

  EXPECT_TRUE(Recycler::acquire(recycler, 0)) << "size 0 still gets a buffer";
  EXPECT_FALSE(Recycler::acquire(nullptr, 16));
}

TEST(SegmentBufferRecyclerTest, KeepsNoMoreThanItsLimitAndFreesTheRest) {
  auto recycler = std::make_shared<Recycler>(2);
  {
    auto a = Recycler::acquire(recycler, 64);
    auto b = Recycler::acquire(recycler, 64);
    auto c = Recycler::acquire(recycler, 64);
  }
  EXPECT_EQ(recycler->keptBuffers(), 2u);
  recycler->setMaxBuffers(1);
  EXPECT_EQ(recycler->keptBuffers(), 1u);
  recycler->clear();
  EXPECT_EQ(recycler->keptBuffers(), 0u);
  recycler->setMaxBuffers(0);
  Recycler::acquire(recycler, 64).reset();
  EXPECT_EQ(recycler->keptBuffers(), 0u);
}

TEST(SegmentBufferRecyclerTest, ABufferOutlivingItsRecyclerIsFreed) {
  auto recycler = std::make_shared<Recycler>();
  auto buffer = Recycler::acquire(recycler, 128);
  recycler.reset();
  buffer[0] = 1;
  buffer.reset();  // the sanitizers see a leak or a bad free here
}

// A spare covers one buffer of this recycler until that buffer comes back;
// no more are out than were allowed, and none is lost to a buffer it cannot
// follow (null, another recycler's, one not from a recycler at all).
TEST(SegmentBufferRecyclerTest, ASpareIsTakenForOneOfItsBuffersAndFreedWhenItComesBack) {
  auto recycler = std::make_shared<Recycler>(4);
  auto other = std::make_shared<Recycler>(4);
  auto a = Recycler::acquire(recycler, 64);
  auto b = Recycler::acquire(recycler, 64);
  EXPECT_FALSE(recycler->takeSpareFor(a)) << "no spares by default";

  recycler->setSpareBuffers(1);
  EXPECT_FALSE(recycler->takeSpareFor(nullptr));
  EXPECT_FALSE(recycler->takeSpareFor(Recycler::acquire(other, 64)));
  EXPECT_FALSE(recycler->takeSpareFor(std::shared_ptr<uint8_t[]>(new uint8_t[64])));
  EXPECT_EQ(recycler->sparesTaken(), 0u);

  EXPECT_TRUE(recycler->takeSpareFor(a));
  EXPECT_FALSE(recycler->takeSpareFor(a)) << "a second spare for the same buffer";
  EXPECT_FALSE(recycler->takeSpareFor(b)) << "the only spare is out";
  EXPECT_EQ(recycler->sparesTaken(), 1u);

  auto stillHeld = a;
  a.reset();
  EXPECT_EQ(recycler->sparesTaken(), 1u) << "back only when its last owner lets go";
  stillHeld.reset();
  EXPECT_EQ(recycler->sparesTaken(), 0u);
  EXPECT_TRUE(recycler->takeSpareFor(b));

  // Fewer spares than are out: none is taken until enough come back.
  recycler->setSpareBuffers(0);
  auto c = Recycler::acquire(recycler, 64);
  EXPECT_FALSE(recycler->takeSpareFor(c));
  b.reset();
  EXPECT_EQ(recycler->sparesTaken(), 0u);
}

TEST(SegmentBufferRecyclerTest, SegmentsOfAPoolReuseTheBuffersOfFinishedOnes) {
  SegmentPool pool;
  ASSERT_TRUE(pool.allocatePool(4));
  SegmentPool::SegmentPtr first;
  ASSERT_TRUE(pool.createAndGetSegmentFromPool(0, &first));
  first->set(0, 1000, 0);
  ASSERT_TRUE(first->allocateBuffer());
  uint8_t* memory = first->buffer();
  // A chunk job still holding the buffer keeps it from the next segment.
  auto held = first->sharedBuffer();
  ASSERT_TRUE(pool.freeSegmentInPool(0));
  first.reset();

  SegmentPool::SegmentPtr second;
  ASSERT_TRUE(pool.createAndGetSegmentFromPool(1, &second));
  second->set(1000, 1000, 1);
  ASSERT_TRUE(second->allocateBuffer());
  EXPECT_NE(second->buffer(), memory);
  EXPECT_EQ(second->bufferSize(), 1000u);

  held.reset();
  SegmentPool::SegmentPtr third;
  ASSERT_TRUE(pool.createNextSegmentInPool(2, &third));
  third->set(2000, 600, 2);
  ASSERT_TRUE(third->allocateBuffer());
  EXPECT_EQ(third->buffer(), memory);
  EXPECT_EQ(third->bufferSize(), 600u) << "the segment's own length, not the buffer's";
  EXPECT_EQ(pool.bufferRecycler().allocations(), 2u);

  third->releaseBuffer();
  EXPECT_EQ(pool.bufferRecycler().keptBuffers(), 1u);
  pool.freeAllSegments();
  EXPECT_EQ(pool.bufferRecycler().keptBuffers(), 0u) << "a finished download keeps nothing";
}

}  // namespace
}  // namespace zevado
