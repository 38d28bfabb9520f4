/*
 * Builds a disk image from a list of entries held in memory. The add calls only queue entries;
 * writeTo then streams the payload, the property list and the trailer in that order, counting
 * payload bytes as it goes because the trailer needs the total. Files found by addFolder are
 * queued by path and read only in writeTo, so they must still exist then. Output goes to a
 * temporary file beside the target, which is renamed into place once complete.
 */
#include "platform/DiskImageWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/DiskImageFormat.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"

namespace zzplatform {

namespace {

namespace fs = std::filesystem;

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Type, mode and name; the data length and data follow.
bool writeEntryStart(int fd, char type, uint32_t mode, const std::string& name) {
  // 9 bytes: 1 for the type, 4 for the mode and 4 for the name length.
  unsigned char h[9];
  h[0] = static_cast<unsigned char>(type);
  WriteBigEndian32(h + 1, mode);
  WriteBigEndian32(h + 5, static_cast<uint32_t>(name.size()));
  return WriteAllToFd(fd, h, sizeof h) && WriteAllToFd(fd, name.data(), name.size());
}

bool writeData(int fd, const std::string& data) {
  unsigned char len[8];
  WriteBigEndian64(len, data.size());
  return WriteAllToFd(fd, len, sizeof len) && WriteAllToFd(fd, data.data(), data.size());
}

// Copies a regular file into the image; the size written is the one announced.
bool copySource(int out, const std::string& source, uint64_t* written, std::string* error) {
  // O_NOFOLLOW makes the open fail if the last path component has become a symbolic link since the
  // folder was listed.
  FdGuard in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setError(error, "cannot read " + source);
    return false;
  }
  // The length goes out before the data, so this size is binding. If the file grows meanwhile, the
  // extra bytes are left out; if it shrinks, the read returns 0 too early and the copy fails.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char len[8];
  WriteBigEndian64(len, size);
  if (!WriteAllToFd(out, len, sizeof len)) return false;
  char buf[65536];
  uint64_t left = size;
  while (left > 0) {
    ssize_t n = ::read(in.get(), buf, static_cast<size_t>(std::min<uint64_t>(left, sizeof buf)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      setError(error, "cannot read " + source + " (it changed while being added)");
      return false;
    }
    if (!WriteAllToFd(out, buf, static_cast<size_t>(n))) return false;
    left -= static_cast<uint64_t>(n);
  }
  *written = 8 + size;
  return true;
}

}  // namespace

void DiskImageWriter::addDirectory(const std::string& name, uint32_t mode) {
  entries_.push_back({'d', mode, name, "", ""});
}

void DiskImageWriter::addFile(const std::string& name, const std::string& data, uint32_t mode) {
  entries_.push_back({'f', mode, name, data, ""});
}

void DiskImageWriter::addSymlink(const std::string& name, const std::string& target) {
  // Links get the fixed mode 0777, and the target text travels as the entry's data.
  entries_.push_back({'l', 0777, name, target, ""});
}

bool DiskImageWriter::addFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused as well.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    setError(error, folder + " is not a folder");
    return false;
  }
  std::vector<fs::path> items;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  // Links to folders inside the tree are listed but not entered. An error while advancing ends the
  // loop and is caught by the check after it.
  for (; !ec && it != end; it.increment(ec)) items.push_back(it->path());
  if (ec) {
    setError(error, "cannot list " + folder + ": " + ec.message());
    return false;
  }
  // Directory listing order is arbitrary; sorting makes the entry order repeatable and puts a
  // folder before its contents, as "a" sorts before "a/b".
  std::sort(items.begin(), items.end());
  for (const auto& p : items) {
    const std::string name = p.lexically_relative(folder).generic_string();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      setError(error, "cannot read " + p.string());
      return false;
    }
    const uint32_t mode = static_cast<uint32_t>(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      addDirectory(name, mode);
    } else if (S_ISREG(st.st_mode)) {
      // Stores the source path instead of the contents, so large files are never held in memory.
      entries_.push_back({'f', mode, name, "", p.string()});
    } else if (S_ISLNK(st.st_mode)) {
      fs::path target = fs::read_symlink(p, ec);
      if (ec) {
        setError(error, "cannot read link " + p.string());
        return false;
      }
      addSymlink(name, target.string());
    } else {
      setError(error, p.string() + " is neither a folder, a file nor a link");
      return false;
    }
  }
  return true;
}

bool DiskImageWriter::writeTo(const std::string& path, std::string* error) const {
  const std::string temp = path + ".partial";
  ::unlink(temp.c_str());
  FdGuard out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) {
    setError(error, "cannot create " + temp + ": " + std::strerror(errno));
    return false;
  }
  bool ok = WriteAllToFd(out.get(), kPayloadMagic, sizeof kPayloadMagic);
  uint64_t payloadLength = sizeof kPayloadMagic;
  for (const Entry& e : entries_) {
    if (!ok) break;
    ok = writeEntryStart(out.get(), e.type, e.mode, e.name);
    // Must match the bytes written for each entry, or the trailer would point at the wrong place.
    // A file "a" with 3 bytes of data takes 9 + 1 for the start and 8 + 3 for the data, 21 in all.
    payloadLength += 9 + e.name.size();
    uint64_t dataWritten = 0;
    // An empty source path means the data is in the entry itself; a folder then writes just a zero
    // length.
    if (ok && !e.sourcePath.empty()) {
      ok = copySource(out.get(), e.sourcePath, &dataWritten, error);
    } else if (ok) {
      ok = writeData(out.get(), e.data);
      dataWritten = 8 + e.data.size();
    }
    payloadLength += dataWritten;
  }
  if (ok) {
    // The end entry has no name and no data, so it adds 17 bytes. An image without entries has a
    // payload of 8 + 17 = 25 bytes, and its property list starts at offset 25.
    ok = writeEntryStart(out.get(), 'e', 0, "") && writeData(out.get(), "");
    payloadLength += 9 + 8;
  }
  DiskImageTrailer t;
  t.payloadOffset = 0;
  t.payloadLength = payloadLength;
  t.plistOffset = payloadLength;
  t.plistLength = plist_.size();
  unsigned char trailer[kDiskImageTrailerSize];
  EncodeDiskImageTrailer(t, trailer);
  // Syncing before the rename means the final name does not appear until the contents have been
  // flushed.
  ok = ok && WriteAllToFd(out.get(), plist_.data(), plist_.size()) &&
       WriteAllToFd(out.get(), trailer, sizeof trailer) && ::fsync(out.get()) == 0;
  // The temporary file is in the same folder, so the rename replaces an existing image in one
  // step.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    // Keeps a more specific message set by copySource. errno is read before the unlink below can
    // change it.
    if (error && error->empty()) *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace zzplatform
