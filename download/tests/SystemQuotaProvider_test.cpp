/*
 * Tests how free space and user quotas are worked out for a path. The pure steps, finding the
 * mount source in mountinfo text and turning limits into available bytes, run on tables with fixed
 * input. The volume and quota queries run against the real system in a temporary directory.
 */
#include "download/SystemQuotaProvider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "download/tests/support/TempDir.h"

namespace zevado {
namespace {

using testing::TempDir;

TEST(SystemQuotaProviderTest, MountSourceIsTheLongestMountHoldingThePath) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw,usrquota\n"
      "31 22 0:40 / /home/al rw - tmpfs tmpfs rw\n"
      "32 22 8:3 / /mnt/my\\040disk rw - xfs /dev/sdb1 rw\n"
      "33 22 8:4 / /home rw - ext4 /dev/sdc1 rw\n"
      "broken line\n";
  struct Case {
    std::string path, source;
  };
  // A mount point matches whole path components only, so /home/alice belongs to /home and not to
  // /home/al. Of the two mounts at /home the later line wins, as it covers the earlier one. The
  // escape \040 in mountinfo stands for a space, and the broken line is skipped.
  const Case cases[] = {
      {"/usr/bin", "/dev/sda1"},    {"/", "/dev/sda1"},      {"/home/bob/x", "/dev/sdc1"},
      {"/home/alice", "/dev/sdc1"}, {"/home/al/f", "tmpfs"}, {"/mnt/my disk/f", "/dev/sdb1"},
  };
  for (const auto& c : cases) {
    std::string source;
    ASSERT_TRUE(SystemQuotaProvider::mountSourceFor(mountinfo, c.path, source)) << c.path;
    EXPECT_EQ(source, c.source) << c.path;
  }
  std::string source;
  EXPECT_FALSE(SystemQuotaProvider::mountSourceFor("", "/x", source));
}

TEST(SystemQuotaProviderTest, QuotaArithmetic) {
  struct Case {
    uint64_t soft, hard, current;
    int result;
    uint64_t available;
  };
  const Case cases[] = {
      {0, 0, 500, 0, 0},          // no limits configured
      {1000, 2000, 400, 1, 600},  // the soft limit wins
      {0, 2000, 400, 1, 1600},    // else the hard one
      {1000, 0, 1000, 1, 0},      // used up
      {1000, 0, 1500, 1, 0},      // over the limit
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, which shows that the output is set to 0 even when there
    // are no limits.
    uint64_t available = 99;
    EXPECT_EQ(SystemQuotaProvider::availableFromLimits(c.soft, c.hard, c.current, available),
              c.result);
    EXPECT_EQ(available, c.available);
  }
}

TEST(SystemQuotaProviderTest, VolumeOfAMissingPathIsThatOfItsParent) {
  TempDir dir;
  SystemQuotaProvider provider;
  uint64_t freeBytes = 0;
  EXPECT_TRUE(provider.volumeFreeBytes(dir.file("not/yet/there"), freeBytes));
  EXPECT_GT(freeBytes, 0u);
  EXPECT_EQ(SystemQuotaProvider::nearestExistingPath(dir.file("not/yet")),
            std::filesystem::canonical(dir.path()).string());

  // For root the answer is 0, the same result as for no limits configured, so this is checked only
  // when the test runs as root.
  if (::geteuid() == 0) {
    uint64_t available = 7;
    EXPECT_EQ(provider.userQuotaAvailable(dir.path(), available), 0);
  }
}

}  // namespace
}  // namespace zevado
