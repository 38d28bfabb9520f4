/*
 * Unpacks a zip archive into a folder. Minizip walks the central directory, while a second
 * descriptor on the same file feeds the record readers and ZipEntryReader. A full extraction
 * checks the directory and the entry ranges, takes the entries in order and makes the collected
 * symbolic links last, when the files and folders are already in place. Minizip's current entry is
 * shared state: the info, layout and extraction calls work on the entry it stands on. Written
 * bytes add up in a counter that is held against the limits, and the progress callback's answer
 * can stop the work.
 */
#include "packages/UnzipHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "packages/AppleDouble.h"
#include "packages/ExtractionPath.h"
#include "packages/Lzma2Decoder.h"
#include "packages/ZipEntryLayout.h"
#include "packages/ZipEntryReader.h"
#include "platform/CaseText.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"

namespace zzpackages {

namespace {

// 256 KiB on the heap, kept as long as the handler and used when a caller passes useLargeBuffer.
// The 64 KiB buffer below is a stack array in writeEntryData, reserved there whichever of the two
// is used, so extracting threads need the stack for it.
constexpr size_t kLargeBufferSize = 0x40000;
constexpr size_t kLocalBufferSize = 0x10000;
// Longer entry names are refused, while a default destination is cut to this length.
constexpr size_t kMaxNameLength = 1024;
// Longer comments are cut, not refused.
constexpr size_t kMaxCommentLength = 255;
// A link entry's data is its target path; a larger one is refused before it is read.
constexpr size_t kMaxLinkTarget = 4096;
// The type bits of a Unix mode. A mode of 0xA1FF masks to 0xA000, a symbolic link with permissions
// 0777; 0x81A4 masks to 0x8000, a regular file with 0644.
constexpr int64_t kTypeMask = 0xF000;
constexpr int64_t kLinkType = 0xA000;
constexpr const char* kAppleDoubleFolder = "__MACOSX/";

// Stands in until a callback is set, so notify can call callback_ without a null test. The answer
// 0 means go on.
int defaultCallback(UnzipProgress*) { return 0; }

unzFile asUnz(void* archive) { return static_cast<unzFile>(archive); }

// The extension is given without its dot and compared without regard to case: "art/tile.PNG"
// matches "png". A name without a dot matches nothing.
bool hasExtension(const std::string& name, const std::string& extension) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  return zzplatform::LowerCased(name.substr(dot + 1)) == zzplatform::LowerCased(extension);
}

// An empty relative path stands for the folder itself, and a slash is added where the folder has
// none: "out" and "out/" both give "out/a" for "a".
std::string joinPath(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  if (!folder.empty() && folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

// "a/b/c" gives "a/b"; a top-level name gives the empty string, which stands for the destination
// itself.
std::string parentOf(const std::string& relative) {
  const size_t slash = relative.find_last_of('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Whether the normalised entry path `relative` names an AppleDouble file
// ("__MACOSX/<folder>/._<name>"), and the path of the file it describes.
bool appleDoubleCompanion(const std::string& relative, std::string& companion) {
  if (relative.rfind(kAppleDoubleFolder, 0) != 0) return false;
  const std::string inner = relative.substr(std::strlen(kAppleDoubleFolder));
  const size_t slash = inner.find_last_of('/');
  const std::string file = slash == std::string::npos ? inner : inner.substr(slash + 1);
  // At least one character must follow the "._" prefix: "._a" describes "a", but "._" alone would
  // give an empty companion name.
  if (file.size() < 3 || file[0] != '.' || file[1] != '_') return false;
  const std::string folder = slash == std::string::npos ? std::string() : inner.substr(0, slash);
  // "__MACOSX/art/._tile.png" has the folder "art" and the file "._tile.png" here, so the
  // companion is "art/tile.png".
  companion = folder.empty() ? file.substr(2) : folder + "/" + file.substr(2);
  return true;
}

}  // namespace

// Neither step can report a failure from here. Without the buffer, extraction with useLargeBuffer
// returns false later; without an open archive, archive_ stays null and the calls that need it
// return false.
UnzipHandler::UnzipHandler(const char* archivePath)
    : callback_(&defaultCallback), largeBuffer_(new (std::nothrow) unsigned char[kLargeBufferSize]) {
  if (archivePath) open(archivePath);
}

UnzipHandler::~UnzipHandler() { close(); }

void UnzipHandler::log(int level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  ZevozoLogToV(logger_, level, "UnzipHandler", format, args);
  va_end(args);
}

// Turns an exhausted heap into a logged false, so the public calls that build strings and lists do
// not throw std::bad_alloc at their callers. Other exceptions pass through. Descriptors held in an
// FdGuard inside the work are closed on the way out.
template <typename Work>
bool UnzipHandler::guarded(const char* what, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    log(zevozo::kLogError, "Out of memory while %s", what);
    return false;
  }
}

// Applies to making folders and to opening output files. The retry loops count from 1 and try
// before they compare, so the smallest useful value is 1; lower ones are raised to it.
void UnzipHandler::setRetryPolicy(int attempts, std::chrono::milliseconds pause) {
  attempts_ = attempts < 1 ? 1 : attempts;
  pause_ = pause;
}

// The old archive goes first, so a failed open leaves the handler closed and not on its former
// archive. The members are set once both opens have succeeded.
bool UnzipHandler::open(const char* archivePath) {
  close();
  if (!archivePath) return false;
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the S_ISREG
  // test then refuses it.
  zzplatform::FdGuard fd(::open(archivePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Minizip opens the path a second time for itself, so its file position and the reads through
  // archiveFd_ do not disturb each other.
  unzFile archive = unzOpen64(archivePath);
  if (!archive) return false;
  archive_ = archive;
  archiveFd_ = std::move(fd);
  archiveSize_ = static_cast<uint64_t>(st.st_size);
  centralDirectoryOffset_ = 0;
  // Only the last component's extension goes: "/a.b/pkg" keeps its folder.
  std::string path(archivePath);
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  if (path.size() > kMaxNameLength) path.resize(kMaxNameLength);
  defaultDestination_ = path;
  return true;
}

// Drops what belongs to this archive, including the cached directory offset and folder set, which
// would be wrong for the next one. Pending links, the byte total and the resolved destination
// stay. Calling it with nothing open is harmless and returns true.
bool UnzipHandler::close() {
  bool ok = true;
  if (archive_) {
    unzCloseCurrentFile(asUnz(archive_));
    ok = unzClose(asUnz(archive_)) == UNZ_OK;
    archive_ = nullptr;
  }
  archiveFd_.reset();
  archiveSize_ = 0;
  centralDirectoryOffset_ = 0;
  archiveFolders_.reset();
  return ok;
}

// A null callback keeps the present one, but the context is replaced either way.
void UnzipHandler::setProgressCallback(UnzipProgressCallback callback, void* context) {
  if (callback) callback_ = callback;
  progress_.context = context;
}

// One progress_ record is reused for each notification, so a callback must copy what it needs
// after it returns. What the answer means depends on the caller: at a file's start 1 stops and 2
// skips the file, and while bytes are written anything but 0 stops.
int UnzipHandler::notify(int state, uint64_t bytes, const std::string& name,
                         const std::string& output, bool isFolder) {
  progress_.state = state;
  progress_.bytes = bytes;
  progress_.entryName = name;
  progress_.outputPath = output;
  progress_.isFolder = isFolder;
  return callback_(&progress_);
}

// Works from the top down by recursion: for "/out/a/b" with just "/out" present, the call for
// "/out/a" makes that folder before "b" is tried. A folder that already exists counts as success.
bool UnzipHandler::createFolder(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path is not taken for a folder, even
  // when it points to one.
  if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  if (slash > 0 && !createFolder(path.substr(0, slash))) return false;
  for (int attempt = 1;; ++attempt) {
    if (::mkdir(path.c_str(), 0775) == 0) return true;
    // Kept at once, because the lstat below and the logging may change errno.
    const int error = errno;
    // Another thread or process may have made the path between the first lstat and mkdir. That is
    // success if it is a folder; otherwise no retry would help.
    if (error == EEXIST && ::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string text = zevozo::StringUtils::getErrorText(error);
    // With attempts_ at 3, the third failure ends here, after two pauses.
    if (attempt >= attempts_) {
      log(zevozo::kLogWarn, "Failed to create directory after %d retry attempts: %s with code %s",
          attempts_, path.c_str(), text.c_str());
      return false;
    }
    log(zevozo::kLogTrace, "Failed to create directory: %s with code %s", path.c_str(),
        text.c_str());
    std::this_thread::sleep_for(pause_);
  }
}

// "/file" has the root as its parent, which needs no making. A path without a slash has no parent
// to make and is reported as a failure.
bool UnzipHandler::createParentFolder(const std::string& filePath) {
  const size_t slash = filePath.find_last_of('/');
  if (slash == std::string::npos) return false;
  if (slash == 0) return true;
  return createFolder(filePath.substr(0, slash));
}

// The values 0 and -1 mean that no mode was given; false then says that nothing was set, and the
// callers in this file ignore it. The 0777 mask drops the set-user-ID, set-group-ID and sticky
// bits an archive may carry.
bool UnzipHandler::setMode(const std::string& path, int64_t mode) {
  if (mode == 0 || mode == -1) return false;
  if ((mode & kTypeMask) == kLinkType) return true;  // Linux has no lchmod
  return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 0777),
                    AT_SYMLINK_NOFOLLOW) == 0;
}

// On true, minizip stands on the matching entry, ready for the calls that work on the current one.
// An empty extension accepts the first entry; otherwise the search goes on in goToNextFile.
bool UnzipHandler::goToFirstFile(const std::string& extension) {
  if (!archive_) return false;
  if (unzGoToFirstFile(asUnz(archive_)) != UNZ_OK) return false;
  if (extension.empty()) return true;
  UnzipEntryInfo info;
  if (getCurrentFileInfo(info) && hasExtension(info.name, extension)) return true;
  return goToNextFile(extension);
}

// While filtering, an entry whose information cannot be read is passed over like one that does not
// match. On false the list has run out or minizip could not advance.
bool UnzipHandler::goToNextFile(const std::string& extension) {
  if (!archive_) return false;
  while (unzGoToNextFile(asUnz(archive_)) == UNZ_OK) {
    if (extension.empty()) return true;
    UnzipEntryInfo info;
    if (getCurrentFileInfo(info) && hasExtension(info.name, extension)) return true;
  }
  return false;
}

// Asks minizip twice: the first call gives the lengths, the second fills strings of those sizes.
// The output is assigned at the very end, so a failure leaves the caller's object as it was.
bool UnzipHandler::getCurrentFileInfo(UnzipEntryInfo& out) {
  if (!archive_) return false;
  unz_file_info64 raw{};
  if (unzGetCurrentFileInfo64(asUnz(archive_), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  // The length comes from the archive, so it is bounded before a string of that size is allocated.
  if (raw.size_filename > kMaxNameLength) {
    log(zevozo::kLogError, "Entry name of %lu bytes is longer than %zu",
        static_cast<unsigned long>(raw.size_filename), kMaxNameLength);
    return false;
  }
  std::string name(raw.size_filename, '\0');
  std::string comment(std::min<size_t>(raw.size_file_comment, kMaxCommentLength), '\0');
  if (unzGetCurrentFileInfo64(asUnz(archive_), &raw, name.data(), name.size(), nullptr, 0,
                              comment.data(), comment.size()) != UNZ_OK) {
    return false;
  }
  // Done before the folder test below, which looks at the last character: "art\" becomes "art/"
  // and counts as a folder.
  std::replace(name.begin(), name.end(), '\\', '/');
  UnzipEntryInfo info;
  info.name = name;
  // Ends the comment at its first zero byte, if it has one.
  info.comment = comment.substr(0, std::strlen(comment.c_str()));
  info.versionMadeBy = static_cast<uint32_t>(raw.version);
  info.versionNeeded = static_cast<uint32_t>(raw.version_needed);
  info.flags = static_cast<uint32_t>(raw.flag);
  info.compressionMethod = static_cast<uint32_t>(raw.compression_method);
  info.dosDate = static_cast<uint32_t>(raw.dosDate);
  info.crc = static_cast<uint32_t>(raw.crc);
  info.compressedSize = raw.compressed_size;
  info.uncompressedSize = raw.uncompressed_size;
  info.internalAttributes = static_cast<uint32_t>(raw.internal_fa);
  // Archives made on Unix keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, a
  // regular file with 0644. Where those bits are 0, no mode is applied later.
  info.mode = static_cast<int64_t>((raw.external_fa >> 16) & 0xFFFF);
  info.isFolder = !name.empty() && name.back() == '/';
  // From the central record only: during an overlapped extraction the entry's
  // own bytes may not be on disk yet.
  ZipEntryLayout layout;
  std::string error;
  if (!readZipCentralRecord(archiveFd_.get(), archiveSize_, unzGetOffset64(asUnz(archive_)), layout, error)) {
    log(zevozo::kLogError, "Entry %s: %s", name.c_str(), error.c_str());
    return false;
  }
  // minizip keeps the all-ones 32-bit fields of a zip64 entry: the record's
  // own 64-bit values count.
  info.compressedSize = layout.compressedSize;
  info.uncompressedSize = layout.uncompressedSize;
  // Comes from the record read here, since minizip's entry information has no such field.
  info.localHeaderOffset = layout.localHeaderOffset;
  out = std::move(info);
  return true;
}

// The two values belong together: goToFilePos needs both to return to this entry.
bool UnzipHandler::getFilePos(uint64_t& positionInCentralDirectory, uint64_t& entryNumber) {
  if (!archive_) return false;
  unz64_file_pos pos{};
  if (unzGetFilePos64(asUnz(archive_), &pos) != UNZ_OK) return false;
  positionInCentralDirectory = pos.pos_in_zip_directory;
  entryNumber = pos.num_of_file;
  return true;
}

bool UnzipHandler::goToFilePos(uint64_t positionInCentralDirectory, uint64_t entryNumber) {
  if (!archive_) return false;
  unz64_file_pos pos{positionInCentralDirectory, entryNumber};
  return unzGoToFilePos64(asUnz(archive_), &pos) == UNZ_OK;
}

uint64_t UnzipHandler::getCentralDirectoryOffset() {
  if (!archive_) return 0;
  // From the end record, never from the first directory record: during an
  // overlapped extraction the end record is on disk well before the
  // directory is, and this offset says which segments to wait for.
  if (centralDirectoryOffset_ != 0) return centralDirectoryOffset_;
  uint64_t offset = 0;
  std::string error;
  if (!readZipDirectoryOffset(archiveFd_.get(), archiveSize_, offset, error)) {
    log(zevozo::kLogError, "Central directory: %s", error.c_str());
    return 0;
  }
  // Kept until close. As 0 also means "not read yet", a failure is not remembered and the next
  // call reads the end record again, which may have reached the disk by then.
  centralDirectoryOffset_ = offset;
  return offset;
}

// Compares minizip's view of the directory with the project's own reading, then walks the names to
// refuse clashes and to collect the folders the archive makes. It reads no local headers or entry
// data; checkEntryLayout does that. An archive without entries passes here.
bool UnzipHandler::checkDirectory() {
  return guarded("reading the central directory", [&] {
    if (!archive_) return false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(asUnz(archive_), &global) != UNZ_OK) {
      log(zevozo::kLogError, "Failed to get file count.");
      return false;
    }
    unz64_file_pos saved{};
    const bool hadPosition = unzGetFilePos64(asUnz(archive_), &saved) == UNZ_OK;
    const bool any = unzGoToFirstFile(asUnz(archive_)) == UNZ_OK;
    const uint64_t first = any ? unzGetOffset64(asUnz(archive_)) : 0;
    // Minizip is moved just long enough to learn where the first record lies. Restoring it here
    // covers each return below, as the remaining checks read through archiveFd_.
    if (hadPosition) unzGoToFilePos64(asUnz(archive_), &saved);
    // Every check below and the extraction read the records where minizip
    // reports them, and minizip reads them there only when it takes the end
    // record this project takes, with no bytes before the archive: an archive
    // that can be read two ways is refused.
    ZipEndRecords records;
    std::string error;
    if (!readZipEndRecords(archiveFd_.get(), archiveSize_, records, error) ||
        !zipReadOneWay(archiveFd_.get(), archiveSize_, records, error)) {
      log(zevozo::kLogError, "Central directory: %s", error.c_str());
      return false;
    }
    // Both the number of entries and the place of the first record must agree, or the names
    // checked below might not be those that minizip later steps through.
    if (global.number_entry != records.entries || (any && first != records.directoryOffset)) {
      log(zevozo::kLogError,
          "Central directory: minizip reads %llu entries at %llu, the end records say %llu at %llu",
          static_cast<unsigned long long>(global.number_entry), static_cast<unsigned long long>(first),
          static_cast<unsigned long long>(records.entries),
          static_cast<unsigned long long>(records.directoryOffset));
      return false;
    }
    if (!any && global.number_entry == 0) return true;  // empty: the callers refuse it
    std::vector<ZipCentralName> names;
    if (!any || !readZipCentralNames(archiveFd_.get(), archiveSize_, first, global.number_entry, names,
                                     error)) {
      log(zevozo::kLogError, "Central directory: %s",
          any ? error.c_str() : "first record unreadable");
      return false;
    }
    // With 5 entries counted, a walk that found 3 records logs "3", and one that met a sixth logs
    // "more".
    if (names.size() != global.number_entry) {
      // The walk stops one record past the count: "more" is all it knows then.
      const std::string held = names.size() > global.number_entry
                                   ? "more"
                                   : std::to_string(names.size());
      log(zevozo::kLogError, "The end record counts %llu entries, the central directory holds %s",
          static_cast<unsigned long long>(global.number_entry), held.c_str());
      return false;
    }
    // Entries of one name would be written over each other, at once when the
    // overlapped extraction's workers take them.
    std::map<std::string, std::pair<std::string, bool>> seen;  // path -> first name, folder
    auto folders = std::make_shared<std::set<std::string>>();
    for (ZipCentralName& entry : names) {
      std::string& name = entry.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      const bool folder = !name.empty() && name.back() == '/';
      // A folder by its name, a link by its mode: the one reading would make
      // a link, the other a folder.
      if (folder && (entry.mode & kTypeMask) == kLinkType) {
        log(zevozo::kLogError, "Archive entry %s is a folder by its name and a link by its mode",
            name.c_str());
        return false;
      }
      std::string relative;
      if (!normaliseEntryName(name, relative)) continue;  // refused when it is extracted
      const auto [at, added] = seen.emplace(relative, std::make_pair(name, folder));
      // emplace keeps the first entry of a name, so the message can show both. A repeat passes
      // when both are folders, since making a folder twice does no harm; the files "a\b" and "a/b"
      // clash, as the slash replacement above makes them equal.
      if (!added && !(folder && at->second.second)) {
        log(zevozo::kLogError, "Archive entries %s and %s have the same name",
            at->second.first.c_str(), name.c_str());
        return false;
      }
      // Every path the archive makes a folder: its folder entries and the
      // folders on the way to what each entry writes (an AppleDouble entry
      // writes onto its companion).
      std::string written = relative;
      if (!folder) appleDoubleCompanion(relative, written);
      if (folder && !written.empty()) folders->insert(written);
      // Collects each prefix that ends before a slash: "a/b/c.png" adds "a" and then "a/b", but
      // not the file itself.
      for (size_t slash = written.find('/'); slash != std::string::npos;
           slash = written.find('/', slash + 1)) {
        folders->insert(written.substr(0, slash));
      }
    }
    // Published after the last name has passed, so a refused archive does not leave a half-built
    // set. extractAppleDouble looks here to learn whether a missing companion should become a
    // folder.
    archiveFolders_ = std::move(folders);
    return true;
  });
}

// Reads the local header of each entry and makes sure that no two entries share bytes and that
// none runs into the central directory. The headers must therefore be readable throughout the
// archive. Minizip's position is put back at the end, on failure too.
bool UnzipHandler::checkEntryLayout() {
  if (!archive_) return false;
  unz64_file_pos saved{};
  const bool hadPosition = unzGetFilePos64(asUnz(archive_), &saved) == UNZ_OK;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  bool ok = true;
  uint64_t centralDirectory = 0;
  for (int step = unzGoToFirstFile(asUnz(archive_)); step == UNZ_OK && ok;
       step = unzGoToNextFile(asUnz(archive_))) {
    const uint64_t record = unzGetOffset64(asUnz(archive_));
    // The first record marks where the directory begins, which is the upper bound for entry data.
    if (ranges.empty()) centralDirectory = record;
    ZipEntryLayout layout;
    std::string error;
    if (!readZipEntryLayout(archiveFd_.get(), archiveSize_, record, layout, error)) {
      log(zevozo::kLogError, "Archive entry %zu: %s", ranges.size(), error.c_str());
      ok = false;
      break;
    }
    ranges.emplace_back(layout.localHeaderOffset, layout.end());
  }
  if (ok) {
    // Sorted by start, comparing neighbours is enough: if no range passes the start of the next,
    // none can reach a later one either.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 0; i < ranges.size() && ok; ++i) {
      // The end is exclusive, so ranges may touch: 0 to 100 and 100 to 200 pass, while 0 to 100
      // and 80 to 200 are refused because 100 is greater than 80.
      if (ranges[i].second > centralDirectory ||
          (i + 1 < ranges.size() && ranges[i].second > ranges[i + 1].first)) {
        log(zevozo::kLogError, "Archive entries overlap each other or the central directory");
        ok = false;
      }
    }
  }
  if (hadPosition) unzGoToFilePos64(asUnz(archive_), &saved);
  return ok;
}

// The check for a single entry, made at each extraction. It fills the layout the readers work
// from, but does not compare the entry with its neighbours; that takes checkEntryLayout.
bool UnzipHandler::entryDataInsideArchive(const UnzipEntryInfo& info, ZipEntryLayout& layout) {
  std::string error;
  if (!readZipEntryLayout(archiveFd_.get(), archiveSize_, unzGetOffset64(asUnz(archive_)), layout, error)) {
    log(zevozo::kLogError, "Entry %s: %s", info.name.c_str(), error.c_str());
    return false;
  }
  // An offset that could not be read comes back as 0, and an entry that ends beyond 0 is then
  // refused.
  const uint64_t centralDirectory = getCentralDirectoryOffset();
  if (layout.end() > centralDirectory) {
    log(zevozo::kLogError, "Entry %s overlaps the central directory", info.name.c_str());
    return false;
  }
  return true;
}

bool UnzipHandler::openEntry(ZipEntryReader& reader, const std::string& name,
                             const ZipEntryLayout& layout) {
  if (reader.open(archiveFd_.get(), layout)) return true;
  log(zevozo::kLogError, "Failed to unzOpenCurrentFilePassword: %s", name.c_str());
  log(zevozo::kLogError, "Entry %s: %s", name.c_str(), reader.error().c_str());
  return false;
}

// Called with the bytes an entry has given so far, after they were added to the shared total and
// before they are written. The LZMA2 path also calls it once with the declared size, before
// decoding starts.
bool UnzipHandler::withinLimits(const UnzipEntryInfo& info, uint64_t produced,
                                const std::string& name) {
  // In mode 1 the directory's size is that of the stored LZMA2 stream, which the decoded output
  // normally exceeds, so the comparison is left out there.
  if (produced > info.uncompressedSize && info.uncompressedSize != 0 && unzipEntryMode_ != 1) {
    log(zevozo::kLogError, "Entry %s yields more than its declared %llu bytes", name.c_str(),
        static_cast<unsigned long long>(info.uncompressedSize));
    return false;
  }
  const uint64_t total = totalWritten_->load();
  if (total > limits_.maxTotalBytes) {
    log(zevozo::kLogError,
        "Extraction stopped at %llu bytes: the archive unpacks to more than the limit",
        static_cast<unsigned long long>(total));
    return false;
  }
  // Small entries may compress very well, so the ratio counts above a floor. Dividing avoids an
  // overflow that multiplying the stored size could cause. With a ratio of 100 and 1000 stored
  // bytes, 100,099 produced bytes give 1000 and pass, while 100,100 give 1001 and are refused. A
  // stored size of 0 counts as 1.
  if (produced > limits_.ratioFloorBytes &&
      produced / limits_.maxRatio > std::max<uint64_t>(info.compressedSize, 1)) {
    log(zevozo::kLogError, "Entry %s unpacks to more than %llu times its stored size", name.c_str(),
        static_cast<unsigned long long>(limits_.maxRatio));
    return false;
  }
  return true;
}

// Reads an entry into memory, for link targets and AppleDouble files. The caller sets the cap, and
// nothing is added to the byte total here.
bool UnzipHandler::readWholeEntry(const std::string& name, const ZipEntryLayout& layout,
                                  uint64_t cap, std::string& out) {
  out.clear();
  // The declared size decides before anything is read.
  if (layout.uncompressedSize > cap) {
    log(zevozo::kLogError, "Entry %s is larger than %llu bytes", name.c_str(),
        static_cast<unsigned long long>(cap));
    return false;
  }
  ZipEntryReader reader;
  if (!openEntry(reader, name, layout)) return false;
  out.resize(static_cast<size_t>(layout.uncompressedSize));
  size_t filled = 0;
  while (true) {
    unsigned char probe = 0;
    // Once the declared bytes are in, the loop still asks for one more into the probe, so the
    // reader can report the end of the entry or an error it raises there. An entry of size 0 goes
    // straight to the probe.
    unsigned char* into = filled < out.size() ? reinterpret_cast<unsigned char*>(&out[filled]) : &probe;
    const long n = reader.read(into, filled < out.size() ? out.size() - filled : 1);
    if (n < 0) {
      log(zevozo::kLogError, "Failed to read %s: %s", name.c_str(), reader.error().c_str());
      return false;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return true;
}

// Records the link without making it. Were it made now, later entries whose paths run through it
// would meet a link where they expect a folder. makeLink does the rest from the stored paths,
// target and mode.
bool UnzipHandler::extractLink(const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                               const std::string& outputPath, const std::string& relative,
                               int64_t mode) {
  if (!createParentFolder(outputPath)) {
    log(zevozo::kLogError, "Failed to CreateFilePath: %s", outputPath.c_str());
    return false;
  }
  std::string target;
  if (!readWholeEntry(info.name, layout, kMaxLinkTarget, target)) return false;
  if (target.empty()) {
    log(zevozo::kLogError, "Link %s has no target", info.name.c_str());
    return false;
  }
  // The first link recorded for a path is kept; adoptPendingSymlinks follows the same rule.
  if (pendingLinks_.find(outputPath) == pendingLinks_.end()) {
    pendingLinks_[outputPath] = PendingSymlink{outputPath, relative, target, info.name, mode};
  }
  return true;
}

// Applies the attributes in a "__MACOSX" entry to the file or folder it describes. The entry
// itself is never written out; its companion is opened, or made if it is missing, and receives the
// attributes through the descriptor.
bool UnzipHandler::extractAppleDouble(const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                                      const std::string& destination,
                                      const std::string& companionRelative) {
  const std::string companion = joinPath(destination, companionRelative);
  if (!createParentFolder(companion)) {
    log(zevozo::kLogError, "Failed to CreateFilePath: %s", companion.c_str());
    return false;
  }
  // Inflated in memory, never written as a file: still counted with what the
  // archive unpacks to, decided on the declared size before anything is read.
  // (One over its own limit is refused below without being read.)
  const uint64_t declared = std::min(layout.uncompressedSize, limits_.maxAppleDoubleBytes);
  // fetch_add returns the value before the addition, so declared is added again: 900 bytes before
  // and 200 declared give 1100. Working from the returned value keeps the sum exact when other
  // threads add at the same time.
  const uint64_t total = totalWritten_->fetch_add(declared) + declared;
  if (total > limits_.maxTotalBytes) {
    log(zevozo::kLogError,
        "Extraction stopped at %llu bytes: the archive unpacks to more than the limit",
        static_cast<unsigned long long>(total));
    return false;
  }
  std::string bytes;
  if (!readWholeEntry(info.name, layout, limits_.maxAppleDoubleBytes, bytes)) return false;
  std::vector<AppleDoubleAttribute> attributes;
  bool skippedAcl = false;
  std::string error;
  if (!parseAppleDouble(bytes, attributes, skippedAcl, error)) {
    log(zevozo::kLogError, "Failed to apply %s: %s", info.name.c_str(), error.c_str());
    return false;
  }
  // A companion the archive has not delivered yet is made now as what the
  // archive makes it: a folder (its folder entry, or the files in it, may come
  // before or after this entry, and on the overlapped road in either order),
  // else an empty file, which the file's own entry then writes.
  const bool folder = archiveFolders_ && archiveFolders_->count(companionRelative) != 0;
  if (folder && !createFolder(companion)) {
    log(zevozo::kLogError, "Failed to CreateFilePath: %s", companion.c_str());
    return false;
  }
  // Read access is enough for fsetxattr and also opens a folder, which write access would not. The
  // first try does not create, so that ENOENT tells a missing companion from other failures.
  zzplatform::FdGuard fd(openBeneath(destinationReal_, companion, O_RDONLY | O_NONBLOCK, 0));
  if (fd.get() < 0 && errno == ENOENT && !folder)
    fd.reset(openBeneath(destinationReal_, companion, O_RDONLY | O_CREAT | O_NONBLOCK, 0644));
  struct stat st {};
  // Attributes go onto regular files and folders; a device, FIFO or socket at this path is
  // refused.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    log(zevozo::kLogError, "Failed to open the companion %s of %s", companion.c_str(),
        info.name.c_str());
    return false;
  }
  if (skippedAcl) log(zevozo::kLogInfo, "Access-control list of %s not applied", companion.c_str());
  for (const AppleDoubleAttribute& attribute : attributes) {
    // Linux keeps attributes set by ordinary programs in the "user." namespace, so the name
    // "com.apple.FinderInfo" would be stored as "user.com.apple.FinderInfo".
    const std::string name = "user." + attribute.name;
    if (::fsetxattr(fd.get(), name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0) {
      // File systems without user attributes lose them; the files still count.
      if (!warnedAttributes_) {
        log(zevozo::kLogWarn, "Extended attribute %s not set on %s: %s", name.c_str(),
            companion.c_str(), zevozo::StringUtils::getErrorText(errno).c_str());
        warnedAttributes_ = true;
      }
    }
  }
  // Reports the AppleDouble entry's own name with the companion's path as its output. The answer
  // is not used.
  notify(kUnzipEntryDone, 0, info.name, companion, false);
  return true;
}

// Copies the entry to the open file piece by piece. Each piece is counted and checked before it is
// written, so bytes that pass a limit do not reach the file. On failure the caller empties the
// file.
bool UnzipHandler::writeEntryData(int fd, const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                                  const std::string& outputPath, bool useLargeBuffer) {
  ZipEntryReader reader;
  if (!openEntry(reader, info.name, layout)) return false;
  unsigned char local[kLocalBufferSize];
  unsigned char* buffer = useLargeBuffer ? largeBuffer_.get() : local;
  const size_t size = useLargeBuffer ? kLargeBufferSize : kLocalBufferSize;
  uint64_t produced = 0;
  while (true) {
    const long n = reader.read(buffer, size);
    if (n < 0) {
      log(zevozo::kLogError, "Failed to read %s: %s", info.name.c_str(), reader.error().c_str());
      return false;
    }
    if (n == 0) break;
    produced += static_cast<uint64_t>(n);
    totalWritten_->fetch_add(static_cast<uint64_t>(n));
    if (!withinLimits(info, produced, info.name)) return false;
    if (!zzplatform::WriteAllToFd(fd, buffer, static_cast<size_t>(n))) {
      log(zevozo::kLogError, "Failed to write %s: %s", outputPath.c_str(),
          zevozo::StringUtils::getErrorText(errno).c_str());
      return false;
    }
    if (notify(kUnzipBytesWritten, static_cast<uint64_t>(n), info.name, outputPath, false) != 0)
      return false;
  }
  return true;
}

// The entry's data is one property byte, which gives the dictionary size, followed by an LZMA2
// stream. ZipEntryReader delivers the stored bytes, the decoder unpacks them through a window of
// fixed size, and the sink writes each decoded piece, so the output is never held in memory whole.
bool UnzipHandler::writeLzma2EntryData(int fd, const UnzipEntryInfo& info,
                                       const ZipEntryLayout& layout, const std::string& outputPath) {
  // The local extra field holds the decoded size as decimal digits.
  if (layout.localExtraLength < 1) {
    log(zevozo::kLogError, "Failed to get extra local size for file %s", info.name.c_str());
    return false;
  }
  std::string extra(layout.localExtraLength, '\0');
  if (!zzplatform::ReadFullyAt(archiveFd_.get(), reinterpret_cast<unsigned char*>(extra.data()), extra.size(),
                     layout.localExtraOffset)) {
    log(zevozo::kLogError, "Failed to get extra local size for file %s", info.name.c_str());
    return false;
  }
  uint64_t declared = 0;
  size_t digits = 0;
  // Stops at the first character that is not a digit, so "1500x" reads as 1500. The break ends the
  // sum as soon as it passes the limit; the value stays above it and the test below refuses it.
  for (; digits < extra.size() && std::isdigit(static_cast<unsigned char>(extra[digits])); ++digits) {
    declared = declared * 10 + static_cast<uint64_t>(extra[digits] - '0');
    if (declared > limits_.maxLzma2EntryBytes) break;
  }
  // The central directory of a stored entry gives the stored bytes, not the
  // decoded ones: the declared size is bounded here and by the ratio limit.
  if (digits == 0 || declared > limits_.maxLzma2EntryBytes ||
      !withinLimits(info, declared, info.name)) {
    log(zevozo::kLogError, "Declared size of %s is missing or over the limit", info.name.c_str());
    return false;
  }
  ZipEntryReader reader;
  if (!openEntry(reader, info.name, layout)) return false;
  unsigned char property = 0;
  // This takes the property byte off the front, so the reads in the loop below begin with the
  // LZMA2 stream itself.
  if (reader.read(&property, 1) != 1) {
    log(zevozo::kLogError, "some error for file %s", info.name.c_str());
    return false;
  }
  // The decoder's dictionary is what an entry costs in memory now that its
  // output is written as it comes: no more than the stream can yield, and
  // within the limit.
  const uint64_t dictionary =
      std::min<uint64_t>(Lzma2Decoder::dictionarySize(property), std::max<uint64_t>(declared, 4096));
  // A property that asks for 64 MiB counts as 1 MiB when the entry declares 1 MiB of output,
  // because a back reference cannot reach further than what was produced. The floor of 4096 is the
  // smallest LZMA2 dictionary.
  if (dictionary > limits_.maxLzma2DictionaryBytes) {
    log(zevozo::kLogError,
        "some error for file %s: a dictionary of %llu bytes is over the limit of %llu",
        info.name.c_str(), static_cast<unsigned long long>(dictionary),
        static_cast<unsigned long long>(limits_.maxLzma2DictionaryBytes));
    return false;
  }
  // Allocated at the first LZMA2 entry and kept for later ones. The nothrow form lets a failure be
  // logged with the file's name instead of ending in guarded.
  if (!lzmaWindow_) lzmaWindow_.reset(new (std::nothrow) unsigned char[kLzma2WindowSize]);
  if (!lzmaWindow_) {
    log(zevozo::kLogError, "Failed to allocate buffer for file %s of size %lu", info.name.c_str(),
        static_cast<unsigned long>(kLzma2WindowSize));
    log(zevozo::kLogError, "Failed memory allocation after sleep also");
    return false;
  }
  Lzma2Decoder decoder;
  if (!decoder.init(property, declared, lzmaWindow_.get(), kLzma2WindowSize)) {
    log(zevozo::kLogError, "some error for file %s: %s", info.name.c_str(),
        decoder.error().c_str());
    return false;
  }
  // Set when the sink has already logged a write error, so that the loop does not report the same
  // failure again as a decoder error.
  bool writeFailed = false;
  const Lzma2Decoder::Sink sink = [&](const unsigned char* data, size_t size) {
    // Counted before withinLimits, which reads the shared total; in the other order this piece
    // would go unnoticed until the next one.
    totalWritten_->fetch_add(size);
    if (!withinLimits(info, decoder.produced(), info.name)) return false;
    if (!zzplatform::WriteAllToFd(fd, data, size)) {
      writeFailed = true;
      log(zevozo::kLogError, "Failed to write %s: %s", outputPath.c_str(),
          zevozo::StringUtils::getErrorText(errno).c_str());
      return false;
    }
    return notify(kUnzipBytesWritten, size, info.name, outputPath, false) == 0;
  };
  unsigned char local[kLzma2InputSize];
  while (true) {
    const long n = reader.read(local, sizeof local);
    if (n < 0) {
      log(zevozo::kLogError, "some error for file %s: %s", info.name.c_str(),
          reader.error().c_str());
      return false;
    }
    if (n == 0) break;
    if (decoder.decode(local, static_cast<size_t>(n), sink) == Lzma2Decoder::Step::kError) {
      if (!writeFailed)
        log(zevozo::kLogError, "some error for file %s: %s", info.name.c_str(),
            decoder.error().c_str());
      return false;
    }
  }
  // The input may end before the stream does, for instance when it was cut short. The bytes
  // written so far are then no complete file, and the caller empties it.
  if (!decoder.finished()) {
    log(zevozo::kLogError, "some error for file %s: the stream has no end mark", info.name.c_str());
    return false;
  }
  return true;
}

bool UnzipHandler::extractCurrentFile(const char* destination, bool junkPaths,
                                      int64_t modeOverride, bool useLargeBuffer) {
  return guarded("extracting an entry", [&] {
    return extractCurrentFileUnguarded(destination, junkPaths, modeOverride, useLargeBuffer);
  });
}

// Extracts the entry minizip stands on and does not move on. The destination is settled first,
// then the entry's layout and name; after that the entry goes one of four ways: a link is
// recorded, AppleDouble data is applied, a folder is made, or a file is written. Nothing is
// created for the entry until its name and layout have passed.
bool UnzipHandler::extractCurrentFileUnguarded(const char* destinationArg, bool junkPaths,
                                               int64_t modeOverride, bool useLargeBuffer) {
  if (!archive_) return false;
  if (useLargeBuffer && !largeBuffer_) {
    log(zevozo::kLogError, "Central buffer has not been allocated.");
    return false;
  }
  const std::string destination = destinationArg ? destinationArg : defaultDestination_;
  if (!createFolder(destination)) {
    log(zevozo::kLogError, "Failed to create destinationFolder '%s'.  %s", destination.c_str(),
        zevozo::StringUtils::getErrorText(errno).c_str());
    return false;
  }
  // Resolved once per destination: entries are then checked against the
  // folder as it was when the extraction began.
  if (destinationReal_.empty() || destination != resolvedDestination_) {
    destinationReal_ = realFolderPath(destination);
    resolvedDestination_ = destination;
  }
  if (destinationReal_.empty()) {
    log(zevozo::kLogError, "Failed to create destinationFolder '%s'.  %s", destination.c_str(),
        zevozo::StringUtils::getErrorText(errno).c_str());
    return false;
  }
  UnzipEntryInfo info;
  ZipEntryLayout layout;
  // Both calls work on minizip's current entry, so nothing may move it between them. The layout
  // filled here is the one the readers use below.
  if (!getCurrentFileInfo(info) || !entryDataInsideArchive(info, layout)) return false;
  // An entry without a name is no file and no folder of the package.
  if (info.name.empty()) {
    log(zevozo::kLogError, "Archive entry without a name");
    return false;
  }
  std::string name = info.name;
  // Keeps what follows the last slash: "art/tile.png" becomes "tile.png", while a folder entry
  // "art/" is left with an empty name.
  if (junkPaths) {
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
  }
  std::string relative;
  if (!normaliseEntryName(name, relative)) {
    log(zevozo::kLogError, "Failed to CreateFilePath: %s. %s", name.c_str(),
        "the name leaves the destination");
    return false;
  }
  const std::string outputPath = joinPath(destination, relative);
  // An override of -1 takes the mode stored in the archive. An override of 0 is passed on, and the
  // code below then leaves the mode as the system created it.
  const int64_t mode = modeOverride == -1 ? info.mode : modeOverride;
  // An entry that cannot be read leaves nothing behind, not an empty file.
  std::string unreadable;
  if (!info.isFolder && !ZipEntryReader::canRead(layout, unreadable)) {
    log(zevozo::kLogError, "Entry %s: %s", info.name.c_str(), unreadable.c_str());
    return false;
  }

  // The type is taken from the archive's mode and not from the override, which may hold permission
  // bits alone and would turn a link into a plain file.
  if ((info.mode & kTypeMask) == kLinkType) {
    if (relative.empty()) return false;
    return extractLink(info, layout, outputPath, relative, mode);
  }
  // A name that stands for the destination itself ("./", ".") is no entry of
  // it: the destination belongs to the caller, its mode included.
  if (relative.empty()) return true;

  if (relative.rfind(kAppleDoubleFolder, 0) == 0 && !info.isFolder) {
    std::string companion;
    if (appleDoubleCompanion(relative, companion))
      return extractAppleDouble(info, layout, destination, companion);
    // Other metadata under "__MACOSX/" is not part of the package.
    return true;
  }

  if (info.isFolder) {
    if (!createFolder(outputPath)) {
      log(zevozo::kLogError, "Failed to CreateFilePath: %s. %s", outputPath.c_str(),
          zevozo::StringUtils::getErrorText(errno).c_str());
      return false;
    }
    // A folder whose mode cannot be set still counts as extracted.
    setMode(outputPath, mode);
    const int answer = notify(kUnzipEntryDone, 0, info.name, outputPath, true);
    return answer != 1;
  }
  if (!createParentFolder(outputPath)) {
    log(zevozo::kLogError, "Failed to CreateFilePath: %s. %s", outputPath.c_str(),
        zevozo::StringUtils::getErrorText(errno).c_str());
    return false;
  }
  // Asked before the output is opened, because opening truncates it: with the answer 2 an existing
  // file keeps its contents and the entry counts as done.
  const int answer = notify(kUnzipFileStarting, 0, info.name, outputPath, false);
  if (answer == 1) return false;
  if (answer == 2) return true;

  zzplatform::FdGuard fd;
  for (int attempt = 1;; ++attempt) {
    // The path is resolved beneath the real destination. O_NONBLOCK keeps an existing FIFO at this
    // path from blocking the open, and the fstat that follows accepts regular files alone.
    fd.reset(openBeneath(destinationReal_, outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666));
    struct stat st {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) break;
    // When the open succeeded on something other than a regular file, errno says nothing about it,
    // so EINVAL stands for that case.
    const int error = fd.get() >= 0 ? EINVAL : errno;
    fd.reset();
    const std::string text = zevozo::StringUtils::getErrorText(error);
    // EXDEV and ELOOP concern the path itself, such as a way out of the folder or a link on it.
    // Waiting would not change them, so they end the loop at the first attempt.
    if (attempt >= attempts_ || error == EXDEV || error == ELOOP) {
      log(zevozo::kLogWarn, "Cannot open file '%s' after all retries for writing: %s",
          outputPath.c_str(), text.c_str());
      return false;
    }
    log(zevozo::kLogTrace, "Failed to open file : %s with code %s", outputPath.c_str(),
        text.c_str());
    std::this_thread::sleep_for(pause_);
  }
  // The flag was needed for the open alone; it is cleared before the data is written.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  bool ok = true;
  // Modes -1 and 0 write what the reader delivers; mode 1 treats those bytes as an LZMA2 stream
  // and writes what it decodes to.
  if (unzipEntryMode_ == -1 || unzipEntryMode_ == 0) {
    ok = writeEntryData(fd.get(), info, layout, outputPath, useLargeBuffer);
  } else if (unzipEntryMode_ == 1) {
    ok = writeLzma2EntryData(fd.get(), info, layout, outputPath);
  }
  // A refused entry leaves an empty file, not the bytes it gave before its
  // fault showed (data longer than declared, a CRC that does not match).
  if (!ok && ::ftruncate(fd.get(), 0) != 0) {
    log(zevozo::kLogError, "Failed to empty %s: %s", outputPath.c_str(),
        zevozo::StringUtils::getErrorText(errno).c_str());
  }
  // Set through the descriptor after the data is written, so a read-only mode such as 0444 does
  // not get in the way. Unlike for a folder, a failure here fails the entry.
  if (ok && mode != 0 && mode != -1) ok = ::fchmod(fd.get(), static_cast<mode_t>(mode & 0777)) == 0;
  fd.reset();
  // Sent for a failed entry too, once the descriptor is closed. The answer is ignored; the caller
  // learns the outcome from the return value.
  notify(kUnzipEntryDone, 0, info.name, outputPath, false);
  return ok;
}

// Makes one recorded link. False means it was logged and left out; the callers go on with the next
// link, so one bad link does not fail the package.
bool UnzipHandler::makeLink(const PendingSymlink& link) {
  // The target is judged from the folder the link lies in: for the link "a/b", the target "../c"
  // leads to "c" inside the destination, while "../../c" leads out of it.
  if (!linkTargetStaysInside(parentOf(link.relativePath), link.target)) {
    log(zevozo::kLogWarn, "Link %s -> %s leaves the destination; not created",
        link.linkPath.c_str(), link.target.c_str());
    return false;
  }
  std::string leaf;
  // The calls below use this descriptor with the bare last name, so they act on the folder opened
  // here even if the path to it changes meanwhile.
  zzplatform::FdGuard dir(openParentBeneath(destinationReal_, link.linkPath, leaf));
  if (dir.get() < 0) {
    log(zevozo::kLogWarn, "Link %s not created: %s", link.linkPath.c_str(),
        zevozo::StringUtils::getErrorText(errno).c_str());
    return false;
  }
  struct stat st {};
  // symlinkat does not replace anything, so an older file or link has to go first. A folder is
  // left alone, and symlinkat then fails and is logged.
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    ::unlinkat(dir.get(), leaf.c_str(), 0);
  }
  if (::symlinkat(link.target.c_str(), dir.get(), leaf.c_str()) != 0) {
    log(zevozo::kLogWarn, "Link %s not created: %s", link.linkPath.c_str(),
        zevozo::StringUtils::getErrorText(errno).c_str());
    return false;
  }
  setMode(link.linkPath, link.mode);
  return true;
}

// Takes over the links another handler recorded, so that one handler can make them all at the end.
// For a path known to both, the link already here stays. The other list is emptied even so.
void UnzipHandler::adoptPendingSymlinks(UnzipHandler& other) {
  // makeLink opens paths beneath this folder, and a handler that extracted no entry itself has not
  // resolved it yet.
  if (destinationReal_.empty()) destinationReal_ = other.destinationReal_;
  for (auto& entry : other.pendingLinks_) pendingLinks_.emplace(entry.first, std::move(entry.second));
  other.pendingLinks_.clear();
}

// Belongs after the last entry has been extracted. Links that cannot be made are logged and do not
// change the result, and the list is not cleared.
bool UnzipHandler::createPendingSymlinks() {
  for (const auto& entry : pendingLinks_) makeLink(entry.second);
  return true;
}

bool UnzipHandler::extractAllEntries(const char* destination, bool junkPaths,
                                     int64_t modeOverride) {
  return guarded("extracting the archive", [&] {
    return extractAllEntriesUnguarded(destination, junkPaths, modeOverride);
  });
}

// Runs the whole sequence: directory and layout checks before the first entry is written, then the
// entries, then the links. The destination folder itself is made before the checks.
bool UnzipHandler::extractAllEntriesUnguarded(const char* destinationArg, bool junkPaths,
                                              int64_t modeOverride) {
  if (!archive_) return false;
  const std::string destination = destinationArg ? destinationArg : defaultDestination_;
  if (!createFolder(destination)) {
    log(zevozo::kLogError, "Folder creation failed: %s", destination.c_str());
    return false;
  }
  unz_global_info64 global{};
  // checkDirectory lets an empty archive pass, so it is refused here.
  if (unzGetGlobalInfo64(asUnz(archive_), &global) != UNZ_OK || global.number_entry == 0) {
    log(zevozo::kLogError, "Failed to get file count.");
    return false;
  }
  if (unzGoToFirstFile(asUnz(archive_)) != UNZ_OK) {
    log(zevozo::kLogError, "Failed to go to First File.");
    return false;
  }
  // Both checks put minizip back on the first entry, chosen just above, and the loop below starts
  // from there.
  if (!checkDirectory() || !checkEntryLayout()) return false;
  pendingLinks_.clear();
  // The limit on total size applies to one run, so the count starts again, as does the list of
  // links.
  totalWritten_->store(0);
  do {
    // The first entry that fails ends the run. Files already extracted stay, and the recorded
    // links are not made.
    if (!extractCurrentFile(destination.c_str(), junkPaths, modeOverride, false)) return false;
  } while (unzGoToNextFile(asUnz(archive_)) == UNZ_OK);
  destinationReal_ = realFolderPath(destination);
  // The callback hears of each link, made or not. The answer 1 skips the remaining links, but the
  // extraction still counts as successful because the files are in place.
  for (const auto& entry : pendingLinks_) {
    makeLink(entry.second);
    if (notify(kUnzipEntryDone, 0, entry.second.entryName, entry.second.linkPath, false) == 1)
      break;
  }
  pendingLinks_.clear();
  return true;
}

// A null destination unpacks next to the archive, into its path without the extension, which open
// has just worked out. The archive is closed whether or not the extraction succeeded.
bool UnzipHandler::extractAll(const char* archivePath, const char* destination, bool junkPaths,
                              int64_t modeOverride) {
  if (!open(archivePath)) return false;
  const bool ok = extractAllEntries(destination, junkPaths, modeOverride);
  close();
  return ok;
}

}  // namespace zzpackages
