#pragma once
// File-system steps of the log file target. The log folder usually lies in the
// console user's home, which that user controls, while the elevated process
// writes there as root: so no step here follows a symbolic link or trusts a
// path twice. Folders are reached through the owned-path walk
// (platform/OwnedPath.h: no link followed, every component owned by the log
// owner or root), files are opened relative to the folder's descriptor with
// O_NOFOLLOW, and a file with more than one link is refused.
//
// The log owner is the console user, or the process's effective user when
// nobody is at the console. New log files are mode 0644 and handed to the log
// owner by a root process; new log folders are mode 0755 and the owner's.
//
// Functions return 0 or an errno value (EMLINK: several hard links; ELOOP: a
// link in the way; EINVAL: bad path). Nothing here logs.

#include <string>
#include <vector>

#include "platform/ConsoleUser.h"

namespace zevozo::logfile {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

// The user that log files and folders belong to.
zzplatform::UserInfo Owner();

// Opens the folder at the path (made absolute against the working folder).
// *dirFd is a descriptor to close.
int OpenFolder(const std::string& path, int* dirFd);

// Makes the folder and its missing parents, mode 0755, for the log owner.
int MakeFolders(const std::string& path);

// Opens the file for writing, appending with `append`, creating it when
// missing (O_CREAT|O_EXCL|O_NOFOLLOW; *created says whether it was). A link at
// the path, a file with several links or anything but a regular file (EINVAL;
// a FIFO there never blocks the call) is refused. A new file gets `mode`
// (0644 unless given) and, from a root process, the log owner; failing that, a
// line goes to standard error and the file is used as it is.
int OpenForWriting(const std::string& path, bool append, int* fd, bool* created,
                   mode_t mode = kFileMode);

// Opens an existing regular file for reading without following a link (EINVAL:
// something else is there; a FIFO never blocks the call).
int OpenForReading(const std::string& path, int* fd);

// Removes a symbolic link at the path (the link itself); 0 when none is there.
int RemoveLink(const std::string& path);

// The entries below the folder, as paths relative to it, children before
// their folder, entries of one folder in byte-wise order. Links are listed,
// never entered.
int ListEntries(const std::string& folder, std::vector<std::string>* relative);

// Removes one entry given relative to the folder (a folder only when empty),
// crossing no link on the way.
int RemoveEntry(const std::string& folder, const std::string& relative);

}  // namespace zevozo::logfile
