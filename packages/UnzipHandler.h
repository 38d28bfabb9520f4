#pragma once
// UnzipHandler: unpacks the ZIP archives of packages (minizip and zlib; LZMA2
// entries through liblzma) into a folder.
//
// Beyond a plain ZIP reader it writes symbolic links only after every other
// entry, applies AppleDouble entries ("__MACOSX/.../._name") as extended
// attributes of their companion files and folders, retries folder and file creation, and in
// entry mode 1 decodes entries whose data is one LZMA2 property byte and an
// LZMA2 stream (the uncompressed size in the local extra field, as decimal).
//
// Every name from the archive passes one containment rule (ExtractionPath.h):
// nothing is written, linked or given attributes outside the destination, and
// no link planted in the destination is followed. Entries sharing bytes with
// each other or with the central directory are refused, as are an end record
// that miscounts the directory and two entries of one name; entry data is read
// by ZipEntryReader (zip64 sizes, CRCs checked), no entry yields more than it
// declares, and limits (UnzipLimits) stop archives that unpack to far more
// than they hold.
//
// One thread at a time per handler; parallel extraction uses one handler per
// thread on the same archive. Failures are false with a log line (component
// "UnzipHandler"); nothing throws, an allocation failure included.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "packages/ZipEntryLayout.h"
#include "platform/FdGuard.h"

namespace zzpackages {

class ZipEntryReader;

// UnzipProgress::state.
enum UnzipProgressState : int {
  kUnzipFileStarting = 1,  // a file is about to be written
  kUnzipBytesWritten = 2,  // bytes were written
  kUnzipEntryDone = 3,     // an entry, folder or link is complete
};

struct UnzipProgress {
  int state = 0;  // an UnzipProgressState
  uint64_t bytes = 0;
  void* context = nullptr;
  std::string entryName;
  std::string outputPath;
  bool isFolder = false;
};

// 0 goes on; for kUnzipFileStarting, 1 aborts the entry (failure) and 2 skips
// it (success); for kUnzipBytesWritten any non-zero value aborts.
using UnzipProgressCallback = int (*)(UnzipProgress* progress);

struct UnzipEntryInfo {
  std::string name;  // backslashes turned into slashes
  std::string comment;
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t flags = 0;
  uint32_t compressionMethod = 0;
  uint32_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t internalAttributes = 0;
  int64_t mode = 0;  // external attributes >> 16: the Unix mode
  uint64_t localHeaderOffset = 0;
  bool isFolder = false;  // the name ends with "/"
};

struct UnzipLimits {
  // All bytes one handler writes between two extractAllEntries calls (the
  // handlers that share their count, shareTotalWith, count together); the
  // AppleDouble entries read in memory count too.
  uint64_t maxTotalBytes = 8ull << 30;
  // No entry yields more than this many times its stored bytes (entries under
  // ratioFloorBytes are not held to it).
  uint64_t maxRatio = 4096;
  uint64_t ratioFloorBytes = 64ull << 20;
  // The size an LZMA2 entry may declare (its local extra field).
  uint64_t maxLzma2EntryBytes = 1ull << 30;
  // LZMA2 output is written as it is decoded: an entry costs its dictionary
  // (what its property byte asks for, never more than its declared size) and
  // a 256 KiB window. 64 MiB is the largest dictionary of the usual presets.
  uint64_t maxLzma2DictionaryBytes = 64ull << 20;
  // AppleDouble entries are read in memory too.
  uint64_t maxAppleDoubleBytes = 16ull << 20;
};

class UnzipHandler {
 public:
  // An LZMA2 entry is read in pieces of kLzma2InputSize and decoded through a
  // window of kLzma2WindowSize, each window written as it fills.
  static constexpr size_t kLzma2InputSize = 0x10000;
  static constexpr size_t kLzma2WindowSize = 0x40000;

  // Opens `archivePath` when it is not null.
  explicit UnzipHandler(const char* archivePath = nullptr);
  ~UnzipHandler();
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;

  // Closes any open archive first. The default destination becomes the path
  // without the extension of its last component.
  bool open(const char* archivePath);
  bool close();
  bool isOpen() const { return archive_ != nullptr; }

  // A null callback keeps the current one.
  void setProgressCallback(UnzipProgressCallback callback, void* context);

  // Every entry in archive order, then the pending links.
  bool extractAllEntries(const char* destination, bool junkPaths, int64_t modeOverride);
  // open + extractAllEntries + close; destination null: the default one.
  bool extractAll(const char* archivePath, const char* destination, bool junkPaths,
                  int64_t modeOverride);
  // The current entry only; modeOverride -1 uses the entry's own mode.
  bool extractCurrentFile(const char* destination, bool junkPaths, int64_t modeOverride,
                          bool useLargeBuffer);

  // With an extension: the first / next entry whose name ends in "." + it
  // (ignoring case).
  bool goToFirstFile(const std::string& extension = std::string());
  bool goToNextFile(const std::string& extension = std::string());
  bool getCurrentFileInfo(UnzipEntryInfo& info);
  bool getFilePos(uint64_t& positionInCentralDirectory, uint64_t& entryNumber);
  bool goToFilePos(uint64_t positionInCentralDirectory, uint64_t entryNumber);
  // 0 without an archive (or with an empty one).
  uint64_t getCentralDirectoryOffset();
  // Refuses archives whose entries' bytes overlap each other or the central
  // directory. extractAllEntries runs it first; single-entry callers run it
  // once after open.
  bool checkEntryLayout();
  // Refuses archives that minizip would read otherwise than this project does
  // (another end record, bytes before the archive: zipReadOneWay), archives
  // whose end record counts other entries than the central directory holds,
  // archives where two entries (not both folders) have the same name once it
  // is made a path, and entries that are folders by their name ("/" at the
  // end) and links by their mode. It reads the end records and the central
  // directory only, so a partial download can be checked once its directory
  // is on disk. Both extraction paths run it before any entry is written.
  // It also notes which paths the archive makes folders, so that an
  // AppleDouble entry met before its folder makes that folder rather than a
  // file of its name.
  bool checkDirectory();

  // Creates every pending link (and gives it its mode); the list is kept.
  bool createPendingSymlinks();
  // Takes over the links `other` set aside (and where they go), so that one
  // handler makes every link after all others have finished writing.
  void adoptPendingSymlinks(UnzipHandler& other);
  size_t pendingSymlinkCount() const { return pendingLinks_.size(); }

  // Folders, with retries; a link where a folder should be is refused.
  bool createFolder(const std::string& path);
  bool createParentFolder(const std::string& filePath);
  // Permission bits only (set-id and sticky bits are never set). Mode 0 or -1
  // changes nothing (false); links keep their mode (true).
  bool setMode(const std::string& path, int64_t mode);

  void setLogger(zevozo::Logger* logger) { logger_ = logger; }
  void setEntryMode(int mode) { unzipEntryMode_ = mode; }
  int entryMode() const { return unzipEntryMode_; }
  void setLimits(const UnzipLimits& limits) { limits_ = limits; }
  // From now on this handler counts its bytes against `other`'s total (for
  // maxTotalBytes): the handlers of one archive's parallel workers write no
  // more together than one handler may.
  void shareTotalWith(const UnzipHandler& other) { totalWritten_ = other.totalWritten_; }
  // This handler (open on the same archive) takes what `other`'s
  // checkDirectory noted of it: the handlers of parallel workers, which do
  // not read the directory themselves.
  void shareDirectoryWith(const UnzipHandler& other) { archiveFolders_ = other.archiveFolders_; }
  // Attempts and the pause between them for folder and file creation.
  void setRetryPolicy(int attempts, std::chrono::milliseconds pause);
  const std::string& defaultDestination() const { return defaultDestination_; }

 private:
  struct PendingSymlink {
    std::string linkPath;
    std::string relativePath;  // under the destination
    std::string target;
    std::string entryName;
    int64_t mode = 0;
  };

  void log(int level, const char* format, ...) const ZZ_PRINTF(3, 4);
  // Runs `work`; an allocation failure inside becomes a false result.
  template <typename Work>
  bool guarded(const char* what, Work&& work);
  bool extractCurrentFileUnguarded(const char* destination, bool junkPaths, int64_t modeOverride,
                                   bool useLargeBuffer);
  bool extractAllEntriesUnguarded(const char* destination, bool junkPaths, int64_t modeOverride);
  int notify(int state, uint64_t bytes, const std::string& name, const std::string& output,
             bool isFolder);
  bool entryDataInsideArchive(const UnzipEntryInfo& info, ZipEntryLayout& layout);
  bool openEntry(ZipEntryReader& reader, const std::string& name, const ZipEntryLayout& layout);
  bool readWholeEntry(const std::string& name, const ZipEntryLayout& layout, uint64_t cap,
                      std::string& out);
  bool extractLink(const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                   const std::string& outputPath, const std::string& relative, int64_t mode);
  bool extractAppleDouble(const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                          const std::string& destination, const std::string& companionRelative);
  bool writeEntryData(int fd, const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                      const std::string& outputPath, bool useLargeBuffer);
  bool writeLzma2EntryData(int fd, const UnzipEntryInfo& info, const ZipEntryLayout& layout,
                           const std::string& outputPath);
  bool withinLimits(const UnzipEntryInfo& info, uint64_t produced, const std::string& name);
  bool makeLink(const PendingSymlink& link);

  void* archive_ = nullptr;  // unzFile
  zzplatform::FdGuard archiveFd_;  // the same archive, for reading its layout
  uint64_t archiveSize_ = 0;
  UnzipProgress progress_;
  UnzipProgressCallback callback_;
  std::string defaultDestination_;
  std::unique_ptr<unsigned char[]> largeBuffer_;
  std::unique_ptr<unsigned char[]> lzmaWindow_;  // decoded LZMA2 output on its way to the file
  zevozo::Logger* logger_ = nullptr;
  int unzipEntryMode_ = 0;
  std::map<std::string, PendingSymlink> pendingLinks_;
  UnzipLimits limits_;
  std::shared_ptr<std::atomic<uint64_t>> totalWritten_ =
      std::make_shared<std::atomic<uint64_t>>(0);
  int attempts_ = 20;
  std::chrono::milliseconds pause_{100};
  std::string destinationReal_;  // real path of the destination being extracted into
  std::string resolvedDestination_;  // the destination as given, whose real path that is
  uint64_t centralDirectoryOffset_ = 0;  // once read, for the open archive
  // The paths (relative, normalised) that the open archive makes folders;
  // none until checkDirectory has run.
  std::shared_ptr<const std::set<std::string>> archiveFolders_;
  bool warnedAttributes_ = false;
};

}  // namespace zzpackages
