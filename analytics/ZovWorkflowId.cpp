/*
 * Keeps one persistent id per kind in a small file and makes a new one when the stored text is
 * unusable or a reset is asked for. getZovWorkflowID finds the folder and the owner, then a
 * short-lived ZovWorkflowIdStore reads, checks and if need be replaces the file. A process-wide
 * mutex covers the whole read-or-create step, since separate store objects share the same files.
 */
#include "analytics/ZovWorkflowId.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "core/FileUtils.h"
#include "core/StringUtils.h"
#include "platform/FdIo.h"
#include "platform/FolderMap.h"

namespace AnalyticsFramework {

namespace {

// 36 characters of GUID text plus the two braces.
constexpr size_t kIdLength = 38;
// The files hold 38 bytes; anything much larger is not ours.
constexpr size_t kReadLimit = 4096;

// Both senders, the facades and the catalogue code ask at the same time; two
// first callers must not each make and return a different id.
std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts from the effective user; as root it switches to the home user's ids when that user is
// found, and otherwise stays root.
zzplatform::PathOwner FileOwner() {
  zzplatform::PathOwner owner;
  owner.uid = geteuid();
  owner.gid = getegid();
  zzplatform::UserInfo user;
  if (owner.uid == 0 && zzplatform::FolderMap::HomeUser(&user)) {
    owner.uid = user.uid;
    owner.gid = user.gid;
  }
  return owner;
}

}  // namespace

ZovWorkflowIdStore::ZovWorkflowIdStore(std::string folder, zzplatform::PathOwner owner,
                                       UuidGenerator generator)
    : folder_(std::move(folder)), owner_(owner), generator_(std::move(generator)) {}

const char* ZovWorkflowIdStore::FileName(int kind) {
  switch (kind) {
    case 0: return "temp_zov_wid";
    case 1: return "temp_ins_zov_wid";
    default: return nullptr;
  }
}

bool ZovWorkflowIdStore::IsBracedGuid(const std::string& text) {
  if (text.size() != kIdLength || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // With i = 9 this gives 8, the place of the first hyphen, just after eight hexadecimal digits.
    size_t at = i - 1;  // position inside the GUID
    bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

std::string ZovWorkflowIdStore::get(int kind, bool reset) {
  const char* name = FileName(kind);
  if (!name) return std::string();
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::string path = folder_;
  if (!reset && FileUtils::appendPathComponent(path, name)) {
    std::string content;
    // Text after the first 38 bytes is tolerated and cut off, so a file ending in a line break
    // still yields its id.
    if (zzplatform::ReadOwnedFile(path, owner_, kReadLimit, &content) == 0 &&
        content.size() >= kIdLength && IsBracedGuid(content.substr(0, kIdLength))) {
      return content.substr(0, kIdLength);
    }
  }
  std::string uuid;
  // The default id does not pass IsBracedGuid, because its first letter W is not a hexadecimal
  // digit. If it gets stored, the next call rejects it and tries the generator again.
  std::string id = (generator_ && generator_(uuid) && !uuid.empty())
                       ? "{" + uuid + "}"
                       : std::string(kDefaultId);
  store(name, id);
  return id;
}

bool ZovWorkflowIdStore::store(const char* name, const std::string& id) {
  static std::atomic<unsigned> counter{0};
  int dirFd = -1;
  if (zzplatform::OpenOwnedFolder(folder_, owner_, false, 0755, &dirFd) != 0) return false;
  // Gives names such as ".temp_zov_wid.512.0": the process id keeps processes apart and the
  // counter keeps calls within one process apart.
  std::string temp = std::string(".") + name + "." + std::to_string(getpid()) + "." +
                     std::to_string(counter.fetch_add(1));
  int fd = -1;
  bool ok = zzplatform::CreateOwnedFile(dirFd, temp, &owner_, 0644, &fd) == 0;
  if (ok) {
    ok = zzplatform::WriteAllToFd(fd, id);
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; its own failure also prevents the rename.
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dirFd, temp.c_str(), dirFd, name) == 0;
    if (!ok) unlinkat(dirFd, temp.c_str(), 0);
  }
  close(dirFd);
  return ok;
}

std::string getZovWorkflowID(int kind, bool reset) {
  // Checked before the folder calls, so an unknown kind creates nothing on disk.
  if (!ZovWorkflowIdStore::FileName(kind)) return std::string();
  std::string folder;
  // Kind 24 first, so the maker's folder is made (for the user) before its child.
  if (!FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserMaker, folder, true) ||
      !FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserFramework, folder, true)) {
    // The first call may have left the parent folder here; clearing it keeps the id files from
    // landing there.
    folder.clear();
  }
  ZovWorkflowIdStore store(folder, FileOwner(), [](std::string& out) {
    return zevozo::StringUtils::generateUUIDString(out);
  });
  return store.get(kind, reset);
}

}  // namespace AnalyticsFramework
