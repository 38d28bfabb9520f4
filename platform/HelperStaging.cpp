/*
 * Copies files and folder trees into a staging folder through directory descriptors, charging
 * entries and bytes to the caller's budget as it goes. StageFileAt and StageCopy check their
 * arguments and hand over to copyFileAt or the recursive copyItemAt, which ask spend before they
 * create an entry or write a block. Bytes also count against a pool shared between budgets, when
 * there is one. A copy that fails leaves what it wrote and what it charged in place, so cleaning
 * up and StagingPool::Release are the caller's part. PrepareStagingFolder must run before any copy
 * is staged, since it empties the folder.
 */
#include "platform/HelperStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FdGuard.h"
#include "platform/FdIo.h"
#include "platform/FileTree.h"
#include "platform/FolderListing.h"
#include "platform/PathText.h"

namespace zzplatform {

namespace {

// Deep enough for any bundle; a deeper tree is a trick, not a program.
constexpr int kMaxStagingDepth = 256;

// Drops set-uid, set-gid and sticky bits and write access for group and others: 04775 becomes
// 0755, 0666 becomes 0644.
mode_t stagedMode(const struct stat& st) { return st.st_mode & 0755; }

// All or nothing: the budget's own limits are tested before the pool is asked, so a refusal
// charges neither. `taken` records what the pool has handed out, the amount owed back to it later.
bool spend(StagingBudget* budget, uint64_t bytes, uint64_t items) {
  if (budget->bytes < bytes || budget->items < items) return false;
  if (budget->pool && bytes > 0) {
    if (!budget->pool->Take(bytes)) return false;
    budget->taken += bytes;
  }
  budget->bytes -= bytes;
  budget->items -= items;
  return true;
}

int copyFileAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
               StagingBudget* budget) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // daemon; the type is checked on what was opened.
  FdGuard in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENOTSUP;
  if (!spend(budget, 0, 1)) return EFBIG;
  // O_EXCL makes a name that already exists, even as a link, fail with EEXIST. The copy stays 0600
  // until its last byte is written.
  FdGuard out(::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (out.get() < 0) return errno;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    // Counted as read: a file that grows while it is copied still stops here.
    if (!spend(budget, static_cast<uint64_t>(n), 0)) return EFBIG;
    if (!WriteAllToFd(out.get(), buffer.data(), static_cast<size_t>(n))) return errno;
  }
  return ::fchmod(out.get(), stagedMode(st)) == 0 ? 0 : errno;
}

int copyItemAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
               StagingBudget* budget, int depth) {
  // The item itself has depth 0, so 256 levels below it pass and the next is ELOOP. Every open
  // level holds two descriptors and a stack frame.
  if (depth > kMaxStagingDepth) return ELOOP;
  struct stat st{};
  if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    // A bundle's own links; its seal decides whether they may stay.
    if (!spend(budget, 0, 1)) return EFBIG;
    std::vector<char> target(4096);
    const ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    // readlinkat cuts a long target without an error, so a full buffer may be incomplete: 4095
    // bytes pass, 4096 are refused.
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    const std::string text(target.data(), static_cast<size_t>(n));
    return ::symlinkat(text.c_str(), dstDir, dstName.c_str()) == 0 ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) return copyFileAt(srcDir, srcName, dstDir, dstName, budget);

  FdGuard in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno;
  // Read again from the opened folder, so that the mode applied at the end belongs to the folder
  // really listed, even if the name was replaced since the first look.
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!spend(budget, 0, 1)) return EFBIG;
  // Writable for its owner while it is filled; a source mode such as 0555 is applied only after
  // the entries are in.
  if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) return errno;
  FdGuard out(::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.get() < 0) return errno;
  std::vector<std::string> names;
  int rc = ListFolderNames(in.get(), &names);
  if (rc != 0) return rc;
  for (const std::string& name : names) {
    rc = copyItemAt(in.get(), name, out.get(), name, budget, depth + 1);
    if (rc != 0) return rc;
  }
  return ::fchmod(out.get(), stagedMode(st)) == 0 ? 0 : errno;
}

}  // namespace

// Compares by subtraction because used + bytes could overflow. With a limit of 100 and 70 used, 30
// fits exactly and 40 is refused (70 > 60). A failed exchange reloads `used`, so the limit is
// tested again before each retry.
bool StagingPool::Take(uint64_t bytes) {
  uint64_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

// Must be given only what Take granted: a larger amount would wrap the unsigned count and make
// later Takes fail.
void StagingPool::Release(uint64_t bytes) { used_.fetch_sub(bytes); }

// Both names must be bare because O_NOFOLLOW guards only the last part of a path.
int StageFileAt(int sourceDirFd, const std::string& sourceName, int destDirFd,
                const std::string& name, StagingBudget* budget) {
  if (!budget || sourceDirFd < 0 || destDirFd < 0 || !IsBareFileName(sourceName) ||
      !IsBareFileName(name)) {
    return EINVAL;
  }
  return copyFileAt(sourceDirFd, sourceName, destDirFd, name, budget);
}

int PrepareStagingFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return EINVAL;
  const std::string parent = ParentPathOf(folder);
  const std::string name = LastPathComponent(folder);
  if (name.empty() || name == "." || name == ".." || name == "/") return EINVAL;
  std::string made;
  // Skips the leading slash: "/a/b" makes "/a", then "/a/b".
  size_t from = 1;
  // The parents: made 0755 where missing, as root's installation folders are.
  while (from < parent.size()) {
    size_t slash = parent.find('/', from);
    if (slash == std::string::npos) slash = parent.size();
    made = parent.substr(0, slash);
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    from = slash + 1;
  }
  FdGuard parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.get() < 0) return errno;
  if (::mkdirat(parentFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  FdGuard dir(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno == ELOOP ? ENOTDIR : errno;
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) return errno;
  // mkdirat's EEXIST was accepted above, so the folder may be someone else's; this must be settled
  // before anything in it is removed.
  if (st.st_uid != ::geteuid()) return EPERM;
  // Exactly 0700 whatever the umask or an earlier mode.
  if (::fchmod(dir.get(), 0700) != 0) return errno;
  std::vector<std::string> names;
  int rc = ListFolderNames(dir.get(), &names);
  if (rc != 0) return rc;
  for (const std::string& leftover : names) {
    rc = RemoveTreeAt(dir.get(), leftover);
    if (rc != 0 && rc != ENOENT) return rc;
  }
  return 0;
}

// Uses lstat, so a link to a private folder does not count. 0700 passes, 0710 does not.
bool IsPrivateStagingFolder(const std::string& folder) {
  struct stat st{};
  return !folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

int StageCopy(const std::string& source, int destDirFd, const std::string& name, bool treeAllowed,
              StagingBudget* budget) {
  if (!budget || destDirFd < 0 || source.empty() || source.front() != '/' ||
      !IsBareFileName(name)) {
    return EINVAL;
  }
  const std::string sourceName = LastPathComponent(source);
  if (sourceName.empty() || sourceName == "." || sourceName == ".." || sourceName == "/") {
    return EINVAL;
  }
  // The folders above the item are the caller's to choose; the item itself,
  // and everything inside it, is reached without following a link.
  FdGuard parent(::open(ParentPathOf(source).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return errno;
  struct stat st{};
  if (::fstatat(parent.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // copyItemAt would recreate a link as a link, which suits a bundle's inner entries but not the
  // requested item.
  if (S_ISLNK(st.st_mode)) return ELOOP;
  // Without treeAllowed a folder ends in EISDIR.
  if (!treeAllowed) return copyFileAt(parent.get(), sourceName, destDirFd, name, budget);
  return copyItemAt(parent.get(), sourceName, destDirFd, name, budget, 0);
}

}  // namespace zzplatform
