/*
 * Unpacks an archive, stored as a range of an open file, into the folder open at rootFd.
 * unpackInto reads the entries in one pass: it checks each header and name, opens the parent
 * folder one component at a time and makes the folder, link or file there. Folder modes are
 * collected on the way and applied in a second pass, after which the root itself is made
 * read-only. The first failure ends the work and leaves what was already made in place.
 */
#include "platform/PayloadUnpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/DiskImageFormat.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"

namespace zzplatform {

namespace {

// Lengths come from the payload itself, so these limits are tested before a string of that size is
// allocated.
constexpr uint32_t kMaxNameLength = 4096;
constexpr uint64_t kMaxLinkTargetLength = 4096;
constexpr size_t kMaxUnpackDepth = 256;

int fail(std::string* error, int status, const std::string& text) {
  if (error) *error = text;
  return status;
}

// Empty pieces are kept, so "a//b" gives "a", "", "b" and "a/" gives "a", "". SplitEntryName
// relies on this to refuse doubled and trailing slashes.
std::vector<std::string> splitPath(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    parts.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

bool PayloadUnpacker::SplitEntryName(const std::string& name, std::vector<std::string>* parts) {
  // A zero byte is refused because system calls would end the name there and act on a different,
  // shorter one.
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '/' ||
      name.find('\0') != std::string::npos)
    return false;
  std::vector<std::string> p = splitPath(name);
  if (p.size() > kMaxUnpackDepth) return false;
  for (const std::string& c : p)
    if (c.empty() || c == "." || c == "..") return false;
  if (parts) *parts = std::move(p);
  return true;
}

// linkFolderDepth is the number of folders between the root and the link. For a link "a/b/l" it is
// 2: "../../c" climbs twice and stays inside, "../../../c" climbs three times and is refused, and
// "x/../y" is refused for climbing after a step down.
bool PayloadUnpacker::LinkTargetStaysInside(const std::string& target, size_t linkFolderDepth) {
  if (target.empty() || target.size() > kMaxLinkTargetLength || target[0] == '/' ||
      target.find('\0') != std::string::npos)
    return false;
  size_t ups = 0;
  bool descended = false;
  for (const std::string& c : splitPath(target)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // Climbing after a step down could climb out of a folder reached through
      // another link, whose real place is not where the text says.
      if (descended) return false;
      ++ups;
    } else {
      descended = true;
    }
  }
  return ups <= linkFolderDepth;
}

// pos counts from the start of the payload, not of the file. The read succeeds only in full: an
// early end of file returns false even when the range fits length_. pread leaves the descriptor's
// own position alone.
bool PayloadUnpacker::readAt(uint64_t pos, void* buf, uint64_t size) const {
  if (!RangeInside(pos, size, length_)) return false;
  char* p = static_cast<char*>(buf);
  uint64_t at = offset_ + pos;
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, static_cast<size_t>(std::min<uint64_t>(size, 1u << 20)),
                        static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

int PayloadUnpacker::unpackInto(int rootFd, std::string* error) {
  char magic[sizeof kPayloadMagic];
  if (!readAt(0, magic, sizeof magic) || std::memcmp(magic, kPayloadMagic, sizeof magic) != 0)
    return fail(error, kDiskImageBadFormat, "the payload is not an archive of this format");

  // Folders and their final modes, applied once everything is written (a
  // read-only folder could not receive its contents).
  std::map<std::vector<std::string>, uint32_t> folders;

  // Opens (creating when missing) the folders on the way, never following a link.
  auto openFolder = [&](const std::vector<std::string>& parts, size_t count, FdGuard* out,
                        std::string* why) -> int {
    // The walk starts on a duplicate, so rootFd stays open for the caller; with a count of 0 the
    // duplicate itself is the result.
    FdGuard cur(::dup(rootFd));
    if (cur.get() < 0) return fail(why, kDiskImageIoError, "cannot open the mount point");
    std::vector<std::string> sofar;
    for (size_t i = 0; i < count; ++i) {
      sofar.push_back(parts[i]);
      const char* c = parts[i].c_str();
      int next = ::openat(cur.get(), c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(cur.get(), c, 0700) != 0)
          return fail(why, kDiskImageIoError, "cannot create folder " + parts[i]);
        // A folder that no entry has described yet gets 0755 for now. A later entry for it
        // overwrites this value, and a folder already listed is not touched here.
        folders.emplace(sofar, 0755);
        next = ::openat(cur.get(), c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
          return fail(why, kDiskImageUnsafeEntry,
                      "a path goes through a link or a file: " + parts[i]);
        return fail(why, kDiskImageIoError, "cannot open folder " + parts[i]);
      }
      cur = FdGuard(next);
    }
    *out = std::move(cur);
    return kDiskImageOk;
  };

  uint64_t pos = sizeof kPayloadMagic;
  std::vector<char> buf(1 << 16);
  for (;;) {
    // An entry is a type byte, four bytes of mode, four of name length, the name, eight of data
    // length and the data. With pos at 100, a 5-byte name and 20 bytes of data, the name starts at
    // 109, its data length at 114, the data at 122 and the next entry at 142.
    unsigned char head[9];
    if (!readAt(pos, head, sizeof head))
      return fail(error, kDiskImageBadFormat, "the payload ends without its end entry");
    pos += sizeof head;
    const char type = static_cast<char>(head[0]);
    // The mask drops the set-user-ID, set-group-ID and sticky bits.
    const uint32_t mode = ReadBigEndian32(head + 1) & 0777;
    const uint32_t nameLength = ReadBigEndian32(head + 5);
    if (nameLength > kMaxNameLength)
      return fail(error, kDiskImageBadFormat, "an entry name is too long");
    std::string name(nameLength, '\0');
    unsigned char len[8];
    if (!readAt(pos, name.data(), nameLength) || !readAt(pos + nameLength, len, sizeof len))
      return fail(error, kDiskImageBadFormat, "the payload is cut short");
    pos += nameLength + sizeof len;
    const uint64_t dataLength = ReadBigEndian64(len);
    if (!RangeInside(pos, dataLength, length_))
      return fail(error, kDiskImageBadFormat, "an entry's data runs past the payload");
    const uint64_t dataPos = pos;
    pos += dataLength;

    // The end entry needs a complete header like the others; bytes after it are not read.
    if (type == 'e') break;
    if (type != 'd' && type != 'f' && type != 'l')
      return fail(error, kDiskImageBadFormat, "unknown entry type");

    std::vector<std::string> parts;
    if (!SplitEntryName(name, &parts))
      return fail(error, kDiskImageUnsafeEntry, "unsafe entry name: " + name);
    FdGuard parent;
    int st = openFolder(parts, parts.size() - 1, &parent, error);
    if (st != kDiskImageOk) return st;
    const char* leaf = parts.back().c_str();

    if (type == 'd') {
      // Made with 0700 whatever the entry says, so that its contents can still be written. A
      // folder that exists already is accepted, perhaps made on the way to an earlier entry, but a
      // link or file at the name is not.
      if (::mkdirat(parent.get(), leaf, 0700) != 0) {
        struct stat s;
        if (errno != EEXIST || fstatat(parent.get(), leaf, &s, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(s.st_mode))
          return fail(error, kDiskImageBadFormat, "cannot create folder " + name);
      }
      // When a folder is listed twice, the last mode counts.
      folders[parts] = mode;
    } else if (type == 'l') {
      if (dataLength > kMaxLinkTargetLength)
        return fail(error, kDiskImageUnsafeEntry, "link target too long: " + name);
      std::string target(static_cast<size_t>(dataLength), '\0');
      if (!readAt(dataPos, target.data(), dataLength))
        return fail(error, kDiskImageBadFormat, "the payload is cut short");
      // The parents were opened without following links, so the number of name parts before the
      // leaf is the link's real depth.
      if (!LinkTargetStaysInside(target, parts.size() - 1))
        return fail(error, kDiskImageUnsafeEntry,
                    "link leaves the mount point: " + name + " -> " + target);
      if (::symlinkat(target.c_str(), parent.get(), leaf) != 0)
        return fail(error, errno == EEXIST ? kDiskImageBadFormat : kDiskImageIoError,
                    "cannot create link " + name);
    } else {
      // O_EXCL makes a second entry of the same name fail, which is reported as a bad archive
      // rather than an I/O error.
      FdGuard out(
          ::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (out.get() < 0)
        return fail(error, errno == EEXIST ? kDiskImageBadFormat : kDiskImageIoError,
                    "cannot create file " + name);
      uint64_t done = 0;
      while (done < dataLength) {
        // Copied in pieces of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928.
        const uint64_t n = std::min<uint64_t>(dataLength - done, buf.size());
        if (!readAt(dataPos + done, buf.data(), n))
          return fail(error, kDiskImageIoError, "cannot read the image");
        if (!WriteAllToFd(out.get(), buf.data(), static_cast<size_t>(n)))
          return fail(error, kDiskImageIoError, "cannot write file " + name);
        done += n;
      }
      // Write bits are dropped, so 0644 becomes 0444. Setting the mode on the open file also
      // avoids the umask.
      if (::fchmod(out.get(), mode & 0555) != 0)
        return fail(error, kDiskImageIoError, "cannot set the mode of " + name);
    }
  }

  // Deepest first: a parent that lost its owner's search bit would hide its children.
  // The owner keeps read and search on every folder so that detach can empty it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    FdGuard folder;
    int st = openFolder(it->first, it->first.size(), &folder, error);
    if (st != kDiskImageOk) return st;
    // Mode 0755 ends as 0555, and mode 0 as 0500.
    if (::fchmod(folder.get(), (it->second & 0555) | 0500) != 0)
      return fail(error, kDiskImageIoError, "cannot set the mode of a folder");
  }
  // Comes last because an ordinary owner could create nothing directly in the root once its write
  // bit is gone.
  if (::fchmod(rootFd, 0555) != 0)
    return fail(error, kDiskImageIoError, "cannot make the mount point read-only");
  return kDiskImageOk;
}

}  // namespace zzplatform
