#pragma once
// Folders and files that a root process makes inside a user's home.
//
// The user controls every folder of their home, so a root process must not let a
// path there lead it elsewhere. The folder path is walked from "/" one component
// at a time with openat(O_DIRECTORY|O_NOFOLLOW): no symbolic link is ever
// followed, and a component that belongs to anyone but the owner or root is
// refused. A path under the root prefix (ZADARIZIZO_ROOT, chosen by whoever runs
// the installer) is walked from the prefix, which is taken as it is. Missing
// folders are made with mkdirat and, when the process is root, handed to the
// owner with fchownat(AT_SYMLINK_NOFOLLOW). A process that is not
// root creates items as itself (it cannot give them away) but gets the same
// walk and checks.
//
// All functions return 0 or an errno value:
//   EINVAL   bad arguments (relative path, empty file name, a name with "/")
//   ELOOP    a component is a symbolic link
//   EPERM    a component belongs to someone other than the owner or root
//   ENOTDIR  a component is not a folder
//   others   as the system reported them

#include <sys/types.h>

#include <string>

namespace zzplatform {

struct PathOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Pass as the mode to get the system's default: 0777 (folders) or 0666 (files)
// less the process umask.
constexpr mode_t kDefaultMode = static_cast<mode_t>(-1);

// Opens the folder at the absolute `path` (lexically normalised first). With
// `create`, missing folders are made with `mode` (exact, umask not applied) and
// handed to the owner. On success *dirFd is an open descriptor of the folder
// (close it); a caller can use it with the *at calls.
int OpenOwnedFolder(const std::string& path, const PathOwner& owner, bool create, mode_t mode,
                    int* dirFd);

// Makes the folder and its missing parents (OpenOwnedFolder with create).
int MakeOwnedFolders(const std::string& path, const PathOwner& owner, mode_t mode);

// Creates the new file `name` inside dirFd with O_CREAT|O_EXCL|O_NOFOLLOW, open
// for writing; EEXIST when anything is at that name. With an owner and a root
// process it is handed to the owner; then it gets `mode` (exact). *fd is the new
// descriptor (close it).
int CreateOwnedFile(int dirFd, const std::string& name, const PathOwner* owner, mode_t mode,
                    int* fd);

// Reads the file `name` inside dirFd, which must be a regular file of at most
// `limit` bytes (EINVAL: something else, EFBIG: larger). It is opened with
// O_NOFOLLOW|O_NONBLOCK, so neither a link nor a FIFO or device planted at the
// name can lead the reader elsewhere or hold it, and checked on the open file.
int ReadFileAt(int dirFd, const std::string& name, size_t limit, std::string* content);

// ReadFileAt for an absolute path whose folder is reached by OpenOwnedFolder
// (no creation): every folder on the way belongs to `owner` or root.
int ReadOwnedFile(const std::string& path, const PathOwner& owner, size_t limit,
                  std::string* content);

// ReadFileAt that also checks, on the open file, who it belongs to: with a
// fileOwner, the file must be that account's, or root's under a single name
// (a hard link the owner made to root's file elsewhere has two): EPERM
// otherwise.
int ReadCheckedFileAt(int dirFd, const std::string& name, size_t limit, const PathOwner* fileOwner,
                      std::string* content);

// What a root process reads of a file the user keeps: ReadOwnedFile whose
// file must also belong to `owner` (ReadCheckedFileAt).
int ReadUsersFile(const std::string& path, const PathOwner& owner, size_t limit,
                  std::string* content);

// Deletes `name` inside dirFd only when it is a regular file (not a link) that
// is still the file with the device and inode number given: ESTALE when it is
// another file, EINVAL when it is no regular file.
int DeleteFileAtIfSame(int dirFd, const std::string& name, dev_t device, ino_t inode);

// The process umask, read without changing it (/proc/self/status); 022 when
// it cannot be read.
mode_t ProcessUmask();

}  // namespace zzplatform
