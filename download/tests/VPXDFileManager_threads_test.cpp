#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "download/VPXDFileManager.h"
#include "download/tests/support/TempDir.h"

namespace zevado {
namespace {

using testing::TempDir;

// The serializer thread writes records while another thread reads them back:
// a reader sees a record either not yet written (0) or whole, never torn.
TEST(VPXDFileManagerThreadsTest, RecordsWrittenWhileReadAreNeverTorn) {
  TempDir dir;
  std::string path = dir.file("t.vpxd");
  TempDir::write(path, "");
  VPXDFileManager manager;
  ASSERT_TRUE(manager.open(path));
  ASSERT_TRUE(manager.writeHeader());
  constexpr uint64_t kSegments = 200;
  auto valueOf = [](uint64_t i) { return 1000000007ull * (i + 1); };

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (uint64_t i = 0; i < kSegments; ++i) {
        uint64_t value = 0;
        if (!manager.readSegmentRecord(i, value)) ++torn;
        if (value != 0 && value != valueOf(i)) ++torn;
      }
    }
  });
  for (uint64_t i = 0; i < kSegments; ++i) ASSERT_TRUE(manager.writeSegmentRecord(i, valueOf(i)));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  for (uint64_t i = 0; i < kSegments; ++i) {
    uint64_t value = 0;
    ASSERT_TRUE(manager.readSegmentRecord(i, value));
    EXPECT_EQ(value, valueOf(i));
  }
}

}  // namespace
}  // namespace zevado
