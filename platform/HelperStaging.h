#pragma once
// Root's private copies of what the helper daemon runs and reads for a caller
// (HelperDaemon.h). A caller's files lie where the caller can write: checked
// in place, they could be changed between the check and their use. Copied
// first into a folder only root can reach, the copy is what gets checked and
// used, and nobody else can change it.
//
// All functions return 0 or an errno value.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace zzplatform {

// What the whole staging folder may hold at once, shared by every request:
// each request takes its bytes from it and gives them back (Release) once its
// folder is removed. Thread-safe.
class StagingPool {
 public:
  explicit StagingPool(uint64_t limit) : limit_(limit) {}
  // False (nothing taken) when the pool has not that many bytes left.
  bool Take(uint64_t bytes);
  void Release(uint64_t bytes);
  uint64_t InUse() const { return used_.load(); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// What one request may still copy.
struct StagingBudget {
  uint64_t bytes = 0;  // bytes of file content
  uint64_t items = 0;  // files, folders and links
  // Also taken from, when given; `taken` counts what this request took.
  StagingPool* pool = nullptr;
  uint64_t taken = 0;
};

// Makes `folder` root's staging folder and empties it: a real folder (not a
// link) owned by this process's user, mode exactly 0700, with missing parents
// made 0755. What an earlier run left inside is removed without following a
// link. ENOTDIR for something else at its place, EPERM for a folder of
// another user.
int PrepareStagingFolder(const std::string& folder);

// Whether `folder` is still the private folder PrepareStagingFolder made (a
// real folder of this user that neither group nor others can reach).
bool IsPrivateStagingFolder(const std::string& folder);

// Copies the item at `source` to `name` inside the open folder destDirFd.
// The item itself is never followed when it is a link (ELOOP); with
// `treeAllowed` a folder is copied whole, its links as links (never followed)
// and its files and folders as below, otherwise only a regular file is
// copied (EISDIR, ENOTSUP). Files are opened without blocking and must be
// regular files (ENOTSUP for FIFOs, devices, sockets). The copies get the
// source's permission bits without set-id, sticky, group-write and
// other-write bits. Every byte and item counts against *budget: EFBIG when it
// runs out, and what was copied of the item is left for the caller to remove
// with the staging folder.
int StageCopy(const std::string& source, int destDirFd, const std::string& name, bool treeAllowed,
              StagingBudget* budget);

// Copies the regular file `sourceName` inside the open folder sourceDirFd to
// `name` inside destDirFd, as StageCopy copies a file (no link followed, no
// blocking on what is not a regular file).
int StageFileAt(int sourceDirFd, const std::string& sourceName, int destDirFd,
                const std::string& name, StagingBudget* budget);

}  // namespace zzplatform
