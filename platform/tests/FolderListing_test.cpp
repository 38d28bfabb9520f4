/*
 * Checks that a folder's entries are listed in the same sorted order by path and by open
 * descriptor, and that failures come back as errno values.
 */
#include "platform/FolderListing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FdGuard.h"
#include "platform/tests/support/TempRoot.h"

namespace {

TEST(FolderListingTest, SortedNamesByPathAndByDescriptor) {
  zztest::TempRoot t(false);
  t.write("box/b", "");
  t.write("box/a", "");
  t.write("box/.hidden", "");
  t.mkdirs("box/C");
  ASSERT_EQ(symlink("a", (t / "box/link").c_str()), 0);
  // Byte order: '.' comes before capitals, and capitals before small letters. Hidden names,
  // folders and links are included, "." and ".." are not.
  const std::vector<std::string> expected = {".hidden", "C", "a", "b", "link"};

  std::vector<std::string> names;
  ASSERT_EQ(zzplatform::ListFolderNames(t / "box", &names), 0);
  EXPECT_EQ(names, expected);

  zzplatform::FdGuard dir(open((t / "box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  // Reading moves the descriptor's position, so without a rewind the second round would find
  // nothing. The call must also leave the descriptor open.
  for (int round = 0; round < 2; ++round) {  // a second listing starts over
    names.clear();
    ASSERT_EQ(zzplatform::ListFolderNames(dir.get(), &names), 0);
    EXPECT_EQ(names, expected);
  }

  // Cleared so that the check below shows that the failing calls add no names.
  names.clear();
  EXPECT_EQ(zzplatform::ListFolderNames(t / "missing", &names), ENOENT);
  EXPECT_EQ(zzplatform::ListFolderNames(t / "box/a", &names), ENOTDIR);
  EXPECT_EQ(zzplatform::ListFolderNames(-1, &names), EBADF);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(zzplatform::ListFolderNames(t / "box", nullptr), EINVAL);
}

}  // namespace
