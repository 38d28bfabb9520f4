#pragma once
// FileUtils: the framework's stateless file and folder operations on UTF-8 path
// strings.
//
// Paths are real paths. The well-known folders (getSpecialFolderPath) already
// lie under the root prefix (ZADARIZIZO_ROOT), so the paths built from them do
// too. No operation normalises a path unless it says so.
//
// Results: bool (true = success) unless stated; out-parameters are written only
// on success unless stated. Nothing throws. Operations that take a logger log
// through it (level, empty error id, sub-tag "FileUtils") when it is not null,
// otherwise through ZevozoLog with the component "FileUtils".
//
// A root process never leaves root-owned items in the console user's home and
// never follows a link the user planted there: folders and files it makes
// inside that home go through the owned-path walk (platform/OwnedPath.h) and
// belong to the user.

#include <cstdint>
#include <string>
#include <vector>

#include "core/DiskImageUtils.h"
#include "core/DynamicLibraryVersion.h"

namespace zevozo {
class Logger;
}

// A well-known folder (see getSpecialFolderPath): SpecialFolderKind::kUserLogs
// is kind 41. Callers name the kind; the numbers between the names (1, 4-8, 12,
// 15) are no kinds. Where two kinds give the same folder, the lower one has
// the plain name and the others are its aliases.
enum class SpecialFolderKind : int {
  kApplications = 0,             // /Applications
  kApplicationSupport = 2,       // /Library/Application Support
  kApplicationSupportAlias = 3,  // as kind 2
  kHome = 9,                     // ~, looked up as the console user
  kConsoleUserHome = 10,         // ~, by the console user's name
  kDocuments = 11,               // ~/Documents
  kUserApplicationSupport = 13,  // ~/Library/Application Support
  kSharedUsers = 14,             // /Users/Shared
  kUtilities = 16,               // /Applications/Utilities
  kLaunchAgents = 17,            // /Library/Application Support/../LaunchAgents/
  kTemporary = 18,               // /tmp
  kRunningBundle = 19,           // the bundle the process runs from
  kRunningBundleFolder = 20,     // the folder holding that bundle
  kMakerCommon = 21,             // /Library/Application Support/Zaruz
  kMakerCommonAlias = 22,        // as kind 21
  kMakerCommonSecondAlias = 23,  // as kind 21
  kUserMaker = 24,               // ~/Library/Application Support/Zaruz
  kSharedMaker = 25,             // /Users/Shared/Zaruz
  kFramework = 26,               // kind 21 + /Zevozo
  kUserFramework = 27,           // the user's installer-framework folder (kind 24 + /Zevozo)
  kSharedFramework = 28,         // kind 25 + /Zevozo
  kRavorUtilities = 29,          // /Applications/Utilities/Ravor Azaredozide Zevurid/
  kFrameworkRerida = 30,         // kind 26 + /Rerida
  kUserFrameworkRerida = 31,     // kind 27 + /Rerida
  kVudRefs = 32,                 // kind 21 + /RavorAzaredozideZevurid/VUDRefs
  kZirRefs = 33,                 // kind 21 + /ZIRRefs
  kZirRefsAlias = 34,            // as kind 33
  kDesktopCommon = 35,           // the maker's desktop-common folder
  kDesktopCommonAlias = 36,      // as kind 35
  kFamilyUtilities = 37,         // the product family's utilities folder
  kFamilyUtilitiesAlias = 38,    // as kind 37
  kPreferences = 39,             // /Library/Preferences
  kUserPreferences = 40,         // ~/Library/Preferences
  kUserLogs = 41,                // ~/Library/Logs
  kLibrary = 42,                 // /Library
  kUserLibrary = 43,             // ~/Library
  kDesktop = 44,                 // ~/Desktop
  kDownloads = 45,               // ~/Downloads
};

// The short name callers use: SpecialFolder::kUserLogs.
using SpecialFolder = SpecialFolderKind;

// Result of FileUtils::checkPathForLinks.
enum PathLinkStatus {
  kPathNoLink = 0,         // no link found
  kPathIsLink = 1,         // the path itself is a symbolic link
  kPathParentIsLink = 2,   // a parent folder of the path is a symbolic link
  kPathHasHardLinks = 3,   // the path has more than one hard link
};

class FileUtils {
 public:
  FileUtils() = delete;

  // ---- Folders -----------------------------------------------------------

  // The path of a well-known folder, under the root prefix; ~ is the home of
  // the console user (or of this process's user when there is none). The
  // folder of each kind is beside its name in SpecialFolderKind; kUserLogs
  // makes ~/Library/Logs, with ~/Library, mode 0700 when missing.
  // Trailing slashes are part of the result. The standard folder a kind is
  // built on is made when missing (as the system's look-up does); the suffix is
  // not. False, with the output unchanged, for a value that names no kind and
  // when the standard folder cannot be found or made.
  static bool getSpecialFolderPath(SpecialFolderKind kind, std::string& path);

  // getSpecialFolderPath, then makes a missing folder (createDirectoryAtPath,
  // passing shouldSetPermission, except for kUserMaker and kUserFramework, made
  // without inherited attributes and then, with shouldSetPermission, given mode
  // 0755 and the console user as owner). An existing folder is left as it is.
  static bool getOrCreateSpecialFolder(SpecialFolderKind kind, std::string& path,
                                       bool shouldSetPermission);

  // createDirectoryAtPath with the arguments in this order.
  static bool createDirectory(const std::string& path, bool shouldSetPermission,
                              zevozo::Logger* logger = nullptr);

  // Makes the folder and its missing parents; an existing folder succeeds.
  // With shouldSetPermission every new folder gets mode 0775 and the owner and
  // group of the nearest existing folder (when that is not a link); without
  // it, default attributes. Inside the console user's home a root process
  // hands the new folders to that user instead.
  static bool createDirectoryAtPath(const std::string& path, zevozo::Logger* logger = nullptr,
                                    bool shouldSetPermission = false);

  // The path itself when something exists there, else its nearest existing
  // ancestor (by removeLastPathComponent); "" for an empty path.
  static std::string getNearestExistingFolder(const std::string& path);

  // Removes a folder (with everything below it when recursive) or a file. Links
  // are never followed: a link is removed itself. Refused (false) for an empty
  // path and, with refuseSpecialPaths, for a special path (isSpecialPath). Not
  // recursive and not empty: false without a message. `ignored` is unused.
  static bool deleteDirectory(const std::string& path, bool recursive, bool ignored,
                              zevozo::Logger* logger, bool logOnSuccess, bool refuseSpecialPaths);

  // True for a path whose deletion would harm the system or the user: "/" and
  // the root prefix, any volume root, the protected system folders
  // (/Applications, /Library, /Library/Application Support, /Library/Preferences,
  // /System, /Users, /usr, /var, /bin, /sbin, /etc, /private, /usr/local), each
  // both as it is and under the root prefix, and the console user's home. The
  // path is compared in its lexically normal form and, when it exists, its
  // resolved form, so "/Applications/", "/usr/../usr" and "//Library" count.
  static bool isSpecialPath(const std::string& path, zevozo::Logger* logger = nullptr);

  // True when the mount point of the volume holding the path equals the path
  // exactly.
  static bool isVolumeRoot(const std::string& path);

  // The mount point of the volume that holds the path; a missing path (or one
  // with too long a name) is replaced by its parent until one exists. False
  // for an empty or relative path and for other errors.
  static bool getVolumeMountPoint(const std::string& path, std::string& mountPoint);

  // Whether the volume of the path takes case-sensitive names (see
  // platform/Volumes.h); false when nothing exists at the path.
  static bool isVolumeCaseSensitive(const std::string& path, bool& caseSensitive);

  // ---- Path text ---------------------------------------------------------

  // False when either is empty. Drops every leading "/" of the component, adds
  // "/" unless the path already ends with one, and appends the rest.
  static bool appendPathComponent(std::string& path, const std::string& component);

  // False for an empty path; otherwise the POSIX parent (dirname): "/" stays
  // "/", a bare name becomes ".".
  static bool removeLastPathComponent(std::string& path);

  // Always true: the text after the last "/" ("" for a path ending in "/"); a
  // path without "/" leaves the output untouched.
  static bool getLastPathComponent(const std::string& path, std::string& name);

  // The path cut at its last "." (wherever it lies; not cut when there is
  // none), followed by the new suffix as given.
  static std::string replaceFileExtension(const std::string& path, const std::string& newSuffix);

  // ---- Checks and contents -----------------------------------------------

  // Something exists at the path (links followed: a dangling link is nothing).
  static bool pathExists(const std::string& path);

  // Result = something exists (links followed); isDirectory is always written.
  static bool isDirectory(const std::string& path, bool& isDirectory);

  static bool isSymbolicLink(const std::string& path);

  // PathLinkStatus of the path. With checkParents the parents are walked up to
  // the top (or to exactly "/var") looking for a link.
  static int checkPathForLinks(const std::string& path, bool checkParents, bool checkHardLinks);

  // Writes all bytes to the path atomically: a new temporary file beside it
  // (O_CREAT|O_EXCL|O_NOFOLLOW) renamed over the target, so a link at the path
  // is replaced, never written through. The new file gets 0666 less the umask;
  // an existing target's mode is kept. Unless skipLinkCheck, a path below a
  // linked folder is refused and a link at the path is removed first. The
  // logger is not used.
  static bool writeStringToFile(const std::string& path, const std::string& data,
                                zevozo::Logger* logger = nullptr, bool skipLinkCheck = false);

  // The whole file as UTF-8 text: taken as it is when it is valid UTF-8 (a
  // leading byte-order mark dropped), else decoded from UTF-16 when it starts
  // with a byte-order mark, else from Latin-1. False when nothing exists there,
  // it cannot be read, it is no regular file or larger than `limit` bytes, or
  // its UTF-16 is broken. The open never blocks (a FIFO is refused, not
  // waited on). A root process reads a file inside the console user's home
  // only through the owned-path walk, and only when the file is the user's
  // own (platform/OwnedPath.h ReadUsersFile): no link the user planted can
  // show root's files, and no device can be read without end.
  static constexpr size_t kMaxReadFileBytes = 64u << 20;
  static bool readFileToString(const std::string& path, std::string& text,
                               size_t limit = kMaxReadFileBytes);
  // The file's bytes as they are, under the same rules (regular file, the
  // limit, no blocking open, the owned walk for root in the user's home).
  static bool readFileBytes(const std::string& path, std::string& bytes,
                            size_t limit = kMaxReadFileBytes);

  // True when nothing exists at the path (links followed); otherwise whether
  // removing the item (a folder only when empty) succeeded.
  static bool deleteFile(const std::string& path);

  // Size of the item itself (a final link is not followed); size is set to 0
  // first.
  static bool getFileSize(const std::string& path, uint64_t& size);

  // The item's own permission bits (a link's own) as a decimal number: 0755
  // gives "493". False for an empty path or unreadable attributes.
  static bool getPosixPermissions(const std::string& path, std::string& text);

  // Appends full paths (folder joined with each entry) depth first, entries of
  // a folder in name order; the list is not cleared. Recursive: every entry at
  // every depth, folders included (links are listed, not entered). Not
  // recursive: the entries directly inside that are not folders (nor links to
  // folders). A missing folder adds nothing. Always true.
  static bool getFolderContents(const std::string& folder, std::vector<std::string>& list,
                                bool recursive);

  // As getFolderContents, keeping the entries whose path relative to the folder
  // is longer than the suffix and ends with it (case-sensitive); the suffix is
  // the extension with a leading "." added when it has none. Always true.
  static bool getFilesWithExtension(const std::string& folder, const std::string& extension,
                                    std::vector<std::string>& list, bool recursive);

  // ---- Copy, rename, bundles ---------------------------------------------

  // Copies a file or folder tree (links as links). With overwrite, a file
  // source first removes the destination (deleteFile). The destination's
  // parent folders are made; an existing destination makes the copy fail.
  static bool copyFile(const std::string& source, const std::string& destination, bool overwrite,
                       zevozo::Logger* logger = nullptr);

  // Copies the contents of an existing folder into the destination folder,
  // merging into what is there (made when missing), keeping links, modes and
  // times. False when the source is no folder or the copy fails.
  static bool copyFolderWithDitto(const std::string& sourceFolder, const std::string& destination);

  // POSIX rename; logs the failure.
  static bool renameDirectory(const std::string& from, const std::string& to,
                              zevozo::Logger* logger = nullptr);

  // bundle/Contents/MacOS/<CFBundleExecutable of bundle/Contents/Info.plist>.
  // False when there is no bundle, it names no executable, the name would leave
  // the MacOS folder, or no file is there.
  static bool getBundleExecutablePath(const std::string& bundlePath, std::string& path);

  // The string "CFBundleShortVersionString" of bundle + "/Contents/Info.plist".
  static bool getBundleShortVersion(std::string bundlePath, std::string& version);

  // The application bundle with this CFBundleIdentifier, searched in the
  // Applications folders (local, with their subfolders such as Utilities, and
  // the home user's); bundles inside a "/.Trash/" or "/.Trashes/" folder never
  // count. False for an empty identifier or when none is found.
  static bool getAppPathForBundleId(const std::string& bundleId, std::string& path);

  // ---- Library version and disk images -------------------------------------
  // Contracts in core/DynamicLibraryVersion.h and core/DiskImageUtils.h.

  static bool getDynamicLibraryVersion(const std::string& path, zevozo::VersionParts& version,
                                       zevozo::Logger* logger = nullptr) {
    return zevozo::DynamicLibraryVersion::getDynamicLibraryVersion(path, version, logger);
  }
  static bool GetUniversalDynamicLibraryVersion(const std::string& path,
                                                zevozo::VersionParts& version,
                                                zevozo::Logger* logger = nullptr) {
    return zevozo::DynamicLibraryVersion::GetUniversalDynamicLibraryVersion(path, version, logger);
  }
  static bool mountDMG(const std::string& imagePath, const std::string& mountPoint,
                       std::string& mountedPath, int unused, bool& mountedByThisCall,
                       zevozo::Logger* logger = nullptr) {
    return zevozo::DiskImageUtils::mountDMG(imagePath, mountPoint, mountedPath, unused,
                                            mountedByThisCall, logger);
  }
  static bool unmountDMG(const std::string& mountPoint, zevozo::Logger* logger = nullptr) {
    return zevozo::DiskImageUtils::unmountDMG(mountPoint, logger);
  }
};
