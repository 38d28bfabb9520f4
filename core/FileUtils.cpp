/*
 * Finds well-known folders, and creates, reads, writes, lists, copies and deletes files and
 * folders, with helpers for path text and application bundles. Creating folders, deleting them,
 * and reading or writing contents first ask ownedTarget whether a root process is about to work
 * inside the home user's home. If so, the work goes through the owned-folder calls with the path
 * it returns; otherwise the plain calls are used. Writing goes to a temporary file that then
 * replaces the target, and the path text helpers are shared by nearly all the rest.
 */
#include "core/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/Logger.h"
#include "core/LoginUserSwitch.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/FdGuard.h"
#include "platform/FileTree.h"
#include "platform/FolderListing.h"
#include "platform/FolderMap.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"
#include "platform/PlistReader.h"
#include "platform/RootPrefix.h"
#include "platform/Volumes.h"
#include "platform/FdIo.h"

namespace {

using zzplatform::FdGuard;
using zzplatform::FolderDomain;
using zzplatform::FolderMap;
using zzplatform::StandardFolder;

const char* const kFileUtilsComponent = "FileUtils";

// The lengths are compared first because the subtraction is unsigned: for a three-letter name and
// ".app" it would wrap round to a huge position.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Works on the text only, so ".." and links stay in the result. An empty path, or a relative one
// when the working directory cannot be read, comes back as given.
std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return path;
  return std::string(buf) + "/" + path;
}

// The parent as text, without looking at the disk: "/a/b" gives "/a", "b" gives "." and "/" stays
// "/". An empty path stays empty, so opening the result fails.
std::string parentText(const std::string& path) {
  std::string p = path;
  FileUtils::removeLastPathComponent(p);
  return p;
}

// The home whose per-user folders the installer uses, in lexically normal form.
bool homeUser(zzplatform::UserInfo* user) {
  // A relative home is refused because ownedTarget compares the home with absolute paths and cuts
  // its length off them.
  if (!FolderMap::HomeUser(user) || user->home.empty() || user->home[0] != '/') return false;
  user->home = zzplatform::LexicallyNormal(user->home);
  return true;
}

// A home that is "/" (or the root prefix itself) holds the whole system; it is
// never treated as a place that belongs to its user.
bool homeIsWholeSystem(const std::string& home) {
  std::string root = zzplatform::RootPrefix();
  return home == "/" || home == zzplatform::LexicallyNormal(root.empty() ? "/" : root);
}

// For a root process: whether the path lies inside the home user's home, and
// then the path to walk with the owned-path helper (the home's resolved form
// followed by the rest, so that links above the home, such as a linked root
// prefix, are not taken for links the user planted). A path that reaches the
// home only through a link elsewhere is walked as it is, so the walk refuses
// that link.
bool ownedTarget(const std::string& path, zzplatform::UserInfo* user, std::string* walkPath) {
  // Callers take false as the sign to use the plain calls. They may rely on walkPath only after
  // true, though user can already be filled in when the answer is false.
  if (geteuid() != 0 || path.empty() || !homeUser(user) || homeIsWholeSystem(user->home))
    return false;
  std::string abs = zzplatform::LexicallyNormal(absolutePath(path));
  if (zzplatform::IsSameOrInside(abs, user->home)) {
    // Swaps the home's spelling for its resolved one. With the home "/r/Users/ann" resolving to
    // "/data/Users/ann", the path "/r/Users/ann/Library/x" becomes "/data/Users/ann/Library/x".
    // Both texts are in normal form, so cutting off the length of the home leaves just the rest.
    std::string realHome = zzplatform::RealPathOf(user->home);
    *walkPath = realHome.empty() ? abs : realHome + abs.substr(user->home.size());
    return true;
  }
  std::string realHome = zzplatform::RealPathOf(user->home);
  // The path itself may not exist yet, as when a folder is about to be made, so the deepest part
  // that does exist is resolved and compared instead.
  std::string realNear = zzplatform::RealPathOf(FileUtils::getNearestExistingFolder(abs));
  if (!realHome.empty() && !realNear.empty() && zzplatform::IsSameOrInside(realNear, realHome)) {
    *walkPath = abs;
    return true;
  }
  return false;
}

// mkdir -p on the path as given; new folders optionally get mode 0775 and an
// owner. 0 or an errno value.
int makeFolders(const std::string& path, bool setPermission, bool haveOwner, uid_t uid, gid_t gid) {
  if (!setPermission) return zzplatform::MakeFolders(path, 0777);
  // New folders start with mode 0700, so other users cannot enter before the owner is set; only
  // then are they opened up to 0775. The owner and mode are changed through one descriptor, opened
  // without following a link, so both changes reach the same folder. fchmod sets the mode exactly,
  // whatever the umask is.
  return zzplatform::MakeFolders(path, 0700, [&](const std::string& partial) {
    FdGuard made(open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0) return errno;
    // Only root can give a folder away; others keep it as their own.
    if (haveOwner && geteuid() == 0 && fchown(made.get(), uid, gid) != 0) return errno;
    if (fchmod(made.get(), 0775) != 0) return errno;
    return 0;
  });
}

// UTF-16 after a byte-order mark; false on an odd length or a broken surrogate pair.
bool decodeUtf16(const std::string& bytes, bool bigEndian, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  auto unit = [&](size_t i) -> uint32_t {
    unsigned char a = static_cast<unsigned char>(bytes[i]);
    unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (static_cast<uint32_t>(a) << 8 | b) : (static_cast<uint32_t>(b) << 8 | a);
  };
  std::string text;
  // Starts at 2 to step over the byte-order mark. The even length checked above means unit(i) can
  // read two bytes for every i reached here.
  for (size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return false;
      uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // The two units carry ten bits each. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      zevozo::StringUtils::appendUTF8(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      // The second unit of the pair is used up here as well; the loop's own step then moves past
      // the first.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      zevozo::StringUtils::appendUTF8(text, u);
    }
  }
  // Handed over only once the whole text has been decoded, so a broken file leaves out unchanged.
  out = std::move(text);
  return true;
}

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte is the code point of the same number. The cast matters where char is signed: byte
  // 0xE9 must become U+00E9 (bytes C3 A9), not a negative number.
  for (char c : bytes) zevozo::StringUtils::appendUTF8(out, static_cast<unsigned char>(c));
  return out;
}

// Depth-first listing: (path relative to the top, is a folder). Folder entries
// are in name order; links are listed and never entered.
void enumerateFolder(const std::string& top, const std::string& relative, bool recursive,
                     int depth, std::vector<std::string>& out) {
  // Bounds the recursion. A folder one level past the limit is still named by its parent's pass,
  // but its contents are left out without an error.
  if (depth > 256) return;
  std::string folder = top;
  if (!relative.empty()) FileUtils::appendPathComponent(folder, relative);
  std::vector<std::string> names;
  // The result is not looked at, so a folder that cannot be listed neither stops the enumeration
  // nor shows up as a failure.
  zzplatform::ListFolderNames(folder, &names);
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = top;
    FileUtils::appendPathComponent(full, rel);
    if (recursive) {
      out.push_back(rel);
      struct stat st;
      // lstat reports a link as a link, so a link back to a folder above cannot send the recursion
      // round in circles. The folder's own name is already in the list, ahead of its contents.
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        enumerateFolder(top, rel, true, depth + 1, out);
    } else {
      bool isDir = false;
      // The plain listing leaves folders out, unlike the recursive one. isDirectory follows links,
      // so a link to a folder is left out too, while a link whose target is missing is listed.
      FileUtils::isDirectory(full, isDir);
      if (!isDir) out.push_back(rel);
    }
  }
}

std::string randomHex() {
  // Each thread has its own generator, seeded once, so no lock is needed. The buffer holds 16 hex
  // digits and the closing zero.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

// Writes a temporary file beside the target and renames it over the target.
bool atomicWrite(const std::string& path, const std::string& data) {
  std::string base;
  FileUtils::getLastPathComponent(path, base);
  // getLastPathComponent leaves its output alone when there is no slash, so a bare file name is
  // taken over here. A path that ends in a slash gives an empty name and is refused below.
  if (path.find('/') == std::string::npos) base = path;
  if (base.empty() || base == "." || base == "..") return false;

  zzplatform::UserInfo user;
  std::string walkPath;
  bool owned = ownedTarget(path, &user, &walkPath);
  // Filled in even when the path is not the home user's; it is passed on only where owned is true.
  zzplatform::PathOwner owner{user.uid, user.gid};
  FdGuard dir;
  if (owned) {
    if (zzplatform::OpenOwnedFolder(parentText(walkPath), owner, false, 0, dir.out()) != 0)
      return false;
  } else {
    *dir.out() = open(parentText(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.get() < 0) return false;
  }

  mode_t mode = zzplatform::kDefaultMode;
  struct stat st;
  // A link at the target is looked at itself, not followed. It is not a regular file, so the new
  // file gets the default mode, and the rename below replaces the link and leaves what it points
  // to untouched.
  if (fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    // The file's permissions stay, never a set-id or sticky bit: new
    // content under such a bit, written by root, would be a set-id program.
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  }

  std::string tmp;
  FdGuard file;
  // EEXIST means the random name is taken, so another one is tried, up to 16 times. Other errors
  // would come back on each try and end the write at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Cutting the base to 64 bytes keeps the name short even for a long target: 1 + 64 + 7 + 16 =
    // 88 bytes at most, well below the usual limit of 255.
    tmp = "." + base.substr(0, 64) + ".zztmp-" + randomHex();
    int rc =
        zzplatform::CreateOwnedFile(dir.get(), tmp, owned ? &owner : nullptr, mode, file.out());
    if (rc == 0) break;
    if (rc != EEXIST) return false;
  }
  // Still closed only when all 16 names were taken.
  if (file.get() < 0) return false;
  // The data must reach the disk before the rename. Otherwise a crash could leave the target's
  // name on a file whose contents were never stored.
  bool ok = zzplatform::WriteAllToFd(file.get(), data) && fsync(file.get()) == 0;
  // The rename swaps the file in one step, so a reader opening the path finds either the old
  // contents or the new. If anything failed before this, the target is as it was and only the
  // temporary file has to go.
  if (ok) ok = renameat(dir.get(), tmp.c_str(), dir.get(), base.c_str()) == 0;
  if (!ok) unlinkat(dir.get(), tmp.c_str(), 0);
  return ok;
}

// A regular file of at most `limit` bytes. The open does not block, so a
// FIFO at the path cannot hold the reader, and a device is refused before
// anything is read. Inside the home user's home a root process reads only
// through the owned walk (no link followed, the user's own file).
bool readWholeFile(const std::string& path, std::string& bytes, size_t limit) {
  zzplatform::UserInfo user;
  std::string walkPath;
  if (ownedTarget(path, &user, &walkPath)) {
    std::string out;
    // The limit is passed on, so a file inside the home is held to the same size as any other.
    if (zzplatform::ReadUsersFile(walkPath, {user.uid, user.gid}, limit, &out) != 0) return false;
    bytes = std::move(out);
    return true;
  }
  FdGuard fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  // Asks about the open descriptor rather than the path, so the file that was checked is the file
  // that is read.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt a read before it delivers anything; the read is simply tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    // Counts the bytes really read, since the file can grow after fstat. With a limit of 10, a
    // file of 10 bytes passes and one of 11 fails; bytes is left untouched then.
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  bytes = std::move(out);
  return true;
}

bool inTrash(const std::string& path) {
  // A plain text test with slashes on both sides: "/Users/ann/.Trash/X.app" matches, while a path
  // that ends in "/.Trash" does not.
  return path.find("/.Trash/") != std::string::npos || path.find("/.Trashes/") != std::string::npos;
}

// Application bundles below a folder (not inside other bundles, links not
// entered), in name order.
void findAppBundles(const std::string& folder, int depth, std::vector<std::string>& out) {
  // The folder given is depth 0, so four levels are searched: below "/Applications", "a/b/c/X.app"
  // is found and "a/b/c/d/X.app" is not.
  if (depth > 3) return;
  std::vector<std::string> names;
  zzplatform::ListFolderNames(folder, &names);
  for (const std::string& name : names) {
    std::string full = folder + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (endsWith(name, ".app")) {
      out.push_back(full);
    } else {
      findAppBundles(full, depth + 1, out);
    }
  }
}

}  // namespace

// ---- Folders ---------------------------------------------------------------

bool FileUtils::getSpecialFolderPath(SpecialFolderKind kind, std::string& path) {
  // The answer is put together in out and copied to path only at the end, so a failed lookup
  // leaves the caller's path as it was. The helpers below return false when the folder lookup
  // fails; the suffix is then added as text, without checking that the folder exists.
  std::string out;
  auto local = [&out](StandardFolder folder, const char* suffix) {
    std::string base;
    if (FolderMap::Lookup(folder, FolderDomain::kLocal, &base) != 0) return false;
    out = base + suffix;
    return true;
  };
  auto user = [&out](StandardFolder folder, const char* suffix) {
    // The switch is held for the length of the lookup and undone when the helper returns, so code
    // after the call no longer runs under it.
    LoginUserSwitch loginUser;
    std::string base;
    if (FolderMap::Lookup(folder, FolderDomain::kUser, &base) != 0) return false;
    out = base + suffix;
    return true;
  };
  auto home = [&out]() {
    LoginUserSwitch loginUser;
    zzplatform::UserInfo u;
    if (!homeUser(&u)) return false;
    out = u.home;
    return true;
  };

  bool ok = false;
  switch (kind) {
    case SpecialFolder::kApplications: ok = local(StandardFolder::kApplications, ""); break;
    case SpecialFolder::kApplicationSupport:
    case SpecialFolder::kApplicationSupportAlias:
      ok = local(StandardFolder::kApplicationSupport, "");
      break;
    case SpecialFolder::kHome: ok = home(); break;
    case SpecialFolder::kConsoleUserHome: {
      // By the console user's name first; without one (or an empty answer), as kHome.
      zzplatform::UserInfo console, byName;
      if (zzplatform::GetConsoleUser(&console) &&
          zzplatform::LookupUserByName(console.name, &byName) && !byName.home.empty() &&
          byName.home[0] == '/') {
        out = zzplatform::LexicallyNormal(byName.home);
        ok = true;
      } else {
        ok = home();
      }
      break;
    }
    case SpecialFolder::kDocuments: ok = user(StandardFolder::kDocuments, ""); break;
    case SpecialFolder::kUserApplicationSupport:
      ok = user(StandardFolder::kApplicationSupport, "");
      break;
    case SpecialFolder::kSharedUsers: ok = local(StandardFolder::kUsers, "/Shared"); break;
    case SpecialFolder::kUtilities: ok = local(StandardFolder::kApplications, "/Utilities"); break;
    case SpecialFolder::kLaunchAgents:
      // The suffix is joined as it stands, so the result keeps its ".." and its closing slash.
      // From "/Library/Application Support" it leads to "/Library/LaunchAgents/". Normalise it
      // before comparing it with another path.
      ok = local(StandardFolder::kApplicationSupport, "/../LaunchAgents/");
      break;
    case SpecialFolder::kTemporary:
      out = FolderMap::TempFolder();
      ok = true;
      break;
    case SpecialFolder::kRunningBundle: ok = FolderMap::RunningProgram(&out) == 0; break;
    case SpecialFolder::kRunningBundleFolder:
      ok = FolderMap::RunningProgram(&out) == 0;
      if (ok) removeLastPathComponent(out);
      break;
    case SpecialFolder::kMakerCommon:
    case SpecialFolder::kMakerCommonAlias:
    case SpecialFolder::kMakerCommonSecondAlias:
      ok = local(StandardFolder::kApplicationSupport, "/Zaruz");
      break;
    case SpecialFolder::kUserMaker: ok = user(StandardFolder::kApplicationSupport, "/Zaruz"); break;
    case SpecialFolder::kSharedMaker: ok = local(StandardFolder::kUsers, "/Shared/Zaruz"); break;
    case SpecialFolder::kFramework:
      ok = local(StandardFolder::kApplicationSupport, "/Zaruz/Zevozo");
      break;
    case SpecialFolder::kUserFramework:
      ok = user(StandardFolder::kApplicationSupport, "/Zaruz/Zevozo");
      break;
    case SpecialFolder::kSharedFramework:
      ok = local(StandardFolder::kUsers, "/Shared/Zaruz/Zevozo");
      break;
    case SpecialFolder::kRavorUtilities:
      ok = local(StandardFolder::kApplications, "/Utilities/Ravor Azaredozide Zevurid/");
      break;
    case SpecialFolder::kFrameworkRerida:
      ok = local(StandardFolder::kApplicationSupport, "/Zaruz/Zevozo/Rerida");
      break;
    case SpecialFolder::kUserFrameworkRerida:
      ok = user(StandardFolder::kApplicationSupport, "/Zaruz/Zevozo/Rerida");
      break;
    case SpecialFolder::kVudRefs:
      ok = local(StandardFolder::kApplicationSupport, "/Zaruz/RavorAzaredozideZevurid/VUDRefs");
      break;
    case SpecialFolder::kZirRefs:
    case SpecialFolder::kZirRefsAlias:
      ok = local(StandardFolder::kApplicationSupport, "/Zaruz/ZIRRefs");
      break;
    case SpecialFolder::kDesktopCommon:
    case SpecialFolder::kDesktopCommonAlias:
      ok = local(StandardFolder::kApplicationSupport, "/Zaruz/Dizov Ovovova Vazeda");
      break;
    case SpecialFolder::kFamilyUtilities:
    case SpecialFolder::kFamilyUtilitiesAlias:
      ok = local(StandardFolder::kApplications, "/Utilities/Duzid Ozozeveded/");
      break;
    case SpecialFolder::kPreferences: ok = local(StandardFolder::kLibrary, "/Preferences"); break;
    case SpecialFolder::kUserPreferences:
      ok = user(StandardFolder::kLibrary, "/Preferences");
      break;
    case SpecialFolder::kUserLogs: {
      // ~/Library and ~/Library/Logs, mode 0700, made for the home's user.
      LoginUserSwitch loginUser;
      zzplatform::UserInfo u;
      // Leaving the switch here keeps ok false, so path is not written.
      if (!homeUser(&u)) break;
      zzplatform::PathOwner owner{u.uid, u.gid};
      // Unlike the plain lookups, this case makes folders on disk. They are made below the
      // resolved home, so a link above the home does not stop the walk, but the path handed back
      // keeps the home's usual spelling.
      std::string realHome = zzplatform::RealPathOf(u.home);
      std::string walkHome = realHome.empty() ? u.home : realHome;
      // Three calls, because the home has a different mode from the two folders in it, and each
      // level must exist before the next. The first failure ends the case with ok still false.
      if (zzplatform::MakeOwnedFolders(walkHome, owner, 0755) != 0 ||
          zzplatform::MakeOwnedFolders(walkHome + "/Library", owner, 0700) != 0 ||
          zzplatform::MakeOwnedFolders(walkHome + "/Library/Logs", owner, 0700) != 0)
        break;
      out = u.home + "/Library/Logs";
      ok = true;
      break;
    }
    case SpecialFolder::kLibrary: ok = local(StandardFolder::kLibrary, ""); break;
    case SpecialFolder::kUserLibrary: ok = user(StandardFolder::kLibrary, ""); break;
    case SpecialFolder::kDesktop: ok = user(StandardFolder::kDesktop, ""); break;
    case SpecialFolder::kDownloads: ok = user(StandardFolder::kDownloads, ""); break;
    default: return false;
  }
  if (ok) path = out;
  return ok;
}

bool FileUtils::getOrCreateSpecialFolder(SpecialFolderKind kind, std::string& path,
                                         bool shouldSetPermission) {
  std::string folder;
  if (!getSpecialFolderPath(kind, folder)) return false;
  // A folder that already exists is returned as it is; its mode and owner are not changed,
  // whatever shouldSetPermission says.
  if (pathExists(folder)) {
    path = folder;
    return true;
  }
  // These two folders are made without the permission step of createDirectoryAtPath, which would
  // give mode 0775. They get mode 0755 and the console user as owner further down instead.
  bool userFolder = kind == SpecialFolder::kUserMaker || kind == SpecialFolder::kUserFramework;
  if (!createDirectoryAtPath(folder, nullptr, userFolder ? false : shouldSetPermission))
    return false;
  if (userFolder && shouldSetPermission) {
    // The folder exists and is usable either way, so a failed change of mode
    // or owner does not undo the call. Inside the user's home the folder is
    // reached through the owned-path walk, so a link swapped in meanwhile
    // cannot turn the change onto another folder.
    zzplatform::UserInfo user;
    std::string walkPath;
    FdGuard parent;
    std::string name;
    // Works because the paths of these two kinds end without a slash; with one, the name would
    // come out empty.
    getLastPathComponent(folder, name);
    if (ownedTarget(folder, &user, &walkPath)) {
      if (zzplatform::OpenOwnedFolder(parentText(walkPath), {user.uid, user.gid}, false, 0,
                                      parent.out()) != 0)
        *parent.out() = -1;
    } else {
      *parent.out() = open(parentText(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    // Only the last name is opened here, below the parent reached above, and O_NOFOLLOW makes the
    // open fail if that name is now a link. Without a parent the guard holds -1 and the changes
    // are skipped.
    FdGuard made(parent.get() < 0 ? -1
                                  : openat(parent.get(), name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() >= 0) {
      if (fchmod(made.get(), 0755) != 0) {
      }
      zzplatform::UserInfo console;
      if (zzplatform::GetConsoleUser(&console) &&
          fchown(made.get(), console.uid, console.gid) != 0) {
      }
    }
  }
  path = folder;
  return true;
}

bool FileUtils::createDirectory(const std::string& path, bool shouldSetPermission,
                                zevozo::Logger* logger) {
  return createDirectoryAtPath(path, logger, shouldSetPermission);
}

bool FileUtils::createDirectoryAtPath(const std::string& path, zevozo::Logger* logger,
                                      bool shouldSetPermission) {
  if (path.empty()) {
    ZevozoLogTo(logger, zevozo::kLogError, kFileUtilsComponent,
                "Failed to create directory at path ex %s ", path.c_str());
    return false;
  }
  bool haveOwner = false;
  uid_t uid = 0;
  gid_t gid = 0;
  if (shouldSetPermission) {
    // Looked up before anything is made: afterwards the nearest existing folder would be the new
    // one itself. Its owner and group are carried over to the new folders.
    std::string parent = getNearestExistingFolder(path);
    ZevozoLogTo(logger, zevozo::kLogInfo, kFileUtilsComponent,
                " shouldSetPermission is true, parent folder found  =  %s ", parent.c_str());
    struct stat st;
    // When the nearest existing path is itself a link, no owner is taken from it and the new
    // folders keep the one they were made with.
    if (lstat(parent.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      ZevozoLogTo(logger, zevozo::kLogInfo, kFileUtilsComponent,
                  "shouldSetPermission is true,owner =%d,group =%d", static_cast<int>(st.st_uid),
                  static_cast<int>(st.st_gid));
      haveOwner = true;
      uid = st.st_uid;
      gid = st.st_gid;
    }
  }

  int rc;
  zzplatform::UserInfo user;
  std::string walkPath;
  // Inside the home, new folders belong to the home's user, and the owner read from the parent
  // above is not used. Elsewhere that owner is passed on, and makeFolders applies it only in a
  // root process.
  if (ownedTarget(path, &user, &walkPath)) {
    rc = zzplatform::MakeOwnedFolders(walkPath, {user.uid, user.gid},
                                      shouldSetPermission ? 0775 : zzplatform::kDefaultMode);
  } else {
    rc = makeFolders(path, shouldSetPermission, haveOwner, uid, gid);
  }
  if (rc != 0) {
    ZevozoLogTo(logger, zevozo::kLogError, kFileUtilsComponent,
                "Failed to create directory at path ex %s ", path.c_str());
    return false;
  }
  return true;
}

std::string FileUtils::getNearestExistingFolder(const std::string& path) {
  if (path.empty()) return "";
  std::string p = path;
  // Climbs one level at a time: for "/a/b/c" with only "/a" present it tries "/a/b/c", "/a/b",
  // then "/a". removeLastPathComponent returns "/" and "." unchanged, which ends the loop even if
  // nothing exists. The result can also be a file, since only existence is tested.
  while (!pathExists(p)) {
    std::string parent = p;
    removeLastPathComponent(parent);
    if (parent == p) break;
    p = parent;
  }
  return p;
}

bool FileUtils::deleteDirectory(const std::string& path, bool recursive, bool /*ignored*/,
                                zevozo::Logger* logger, bool logOnSuccess,
                                bool refuseSpecialPaths) {
  if (path.empty()) return false;
  if (refuseSpecialPaths && isSpecialPath(path, nullptr)) {
    ZevozoLogTo(logger, zevozo::kLogWarn, kFileUtilsComponent,
                "Directory to delete: %s is a special path, skipping.", path.c_str());
    return false;
  }
  // This must come before the removal below, which takes the whole tree whatever recursive says.
  // The first real entry is enough to refuse; "." and ".." do not count. A link to a folder is not
  // a folder to lstat, so its target is not examined.
  if (!recursive) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      DIR* dir = opendir(path.c_str());
      bool hasEntry = false;
      if (dir) {
        while (struct dirent* e = readdir(dir)) {
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            hasEntry = true;
            break;
          }
        }
        closedir(dir);
      }
      if (hasEntry) return false;
    }
  }
  int rc;
  zzplatform::UserInfo user;
  std::string walkPath;
  if (ownedTarget(path, &user, &walkPath)) {
    // Inside the user's home the folders on the way are reached without
    // following a link, so a planted link cannot aim the removal elsewhere.
    FdGuard parent;
    // walkPath is absolute, so there is a slash to find. The removal is given this bare name
    // together with the open parent, so the path is not looked up a second time.
    std::string name = walkPath.substr(walkPath.rfind('/') + 1);
    rc = zzplatform::OpenOwnedFolder(parentText(walkPath), {user.uid, user.gid}, false, 0,
                                     parent.out());
    if (rc == 0) rc = zzplatform::RemoveTreeAt(parent.get(), name);
  } else {
    rc = zzplatform::RemoveTree(path);
  }
  if (rc != 0) {
    // The calls above return an errno value, so rc is turned into text rather than the global
    // errno, which may have changed since.
    ZevozoLogTo(logger, zevozo::kLogWarn, kFileUtilsComponent, "Failed to remove file. Error: %s",
                std::strerror(rc));
    // The line above names no path: which folder stayed is told on its own.
    ZevozoLogTo(logger, zevozo::kLogWarn, kFileUtilsComponent, "Folder not removed: %s",
                path.c_str());
    return false;
  }
  if (logOnSuccess) {
    ZevozoLogTo(logger, zevozo::kLogInfo, kFileUtilsComponent,
                "Successfully deleted directory from path: %s. Recursive: %d", path.c_str(),
                recursive ? 1 : 0);
  }
  return true;
}

bool FileUtils::isSpecialPath(const std::string& path, zevozo::Logger* logger) {
  // An empty path is not called special, so callers have to refuse it themselves, as
  // deleteDirectory does.
  if (path.empty()) return false;
  // The forms the path may take: lexically normal, and resolved when it exists.
  std::vector<std::string> forms = {zzplatform::LexicallyNormal(absolutePath(path))};
  std::string real = zzplatform::RealPathOf(path);
  if (!real.empty() && real != forms[0]) forms.push_back(real);
  auto matches = [&forms](const std::string& protectedPath) {
    if (protectedPath.empty()) return false;
    // Both sides are compared in normal and in resolved form. If "/bin" is a link to "/usr/bin",
    // the path "/usr/bin" matches the protected "/bin" through its resolved form. Only equal paths
    // match: "/Library/Foo" is not special because "/Library" is.
    std::string normal = zzplatform::LexicallyNormal(protectedPath);
    std::string resolved = zzplatform::RealPathOf(protectedPath);
    for (const std::string& f : forms) {
      if (f == normal || (!resolved.empty() && f == resolved)) return true;
    }
    return false;
  };

  std::string root = zzplatform::RootPrefix();
  bool volumeRoot = matches("/") || (!root.empty() && matches(root));
  // Each form is tested, so a link that points to the top of a volume counts as a volume root too.
  for (const std::string& f : forms) volumeRoot = volumeRoot || isVolumeRoot(f);
  if (volumeRoot) {
    ZevozoLogTo(logger, zevozo::kLogWarn, kFileUtilsComponent,
                "Path %s is a special path: Volume Root", path.c_str());
    return true;
  }

  static const char* const kProtected[] = {
      "/Applications", "/Library", "/Library/Application Support", "/Library/Preferences",
      "/System",       "/Users",   "/usr",  "/var",  "/bin",  "/sbin",  "/etc",  "/private",
      "/usr/local"};
  for (const char* p : kProtected) {
    // With a root prefix set, both the real system folder and its counterpart below the prefix are
    // protected.
    if (matches(p) || matches(zzplatform::UnderRoot(p))) {
      ZevozoLogTo(logger, zevozo::kLogWarn, kFileUtilsComponent,
                  "Path %s is a special path: System path", path.c_str());
      return true;
    }
  }

  std::string home;
  bool homeKnown = getSpecialFolderPath(SpecialFolder::kHome, home);
  zzplatform::UserInfo user;
  // The home can be known in two spellings, the one the folder lookup gives and the one in
  // homeInDb; a match with either is enough.
  if ((homeKnown && matches(home)) || (homeUser(&user) && matches(user.homeInDb))) {
    ZevozoLogTo(logger, zevozo::kLogWarn, kFileUtilsComponent,
                "Path %s is a special path: User home folder", path.c_str());
    return true;
  }
  return false;
}

bool FileUtils::isVolumeRoot(const std::string& path) {
  std::string mountPoint;
  // Compares text, so the path must be spelled as the mount point is, with no closing slash or
  // "..". isSpecialPath passes normalised or resolved paths.
  return getVolumeMountPoint(path, mountPoint) && mountPoint == path;
}

bool FileUtils::getVolumeMountPoint(const std::string& path, std::string& mountPoint) {
  std::string out;
  // Goes through a local value so that mountPoint keeps its old contents on failure.
  if (zzplatform::FindMountPoint(path, &out) != 0) return false;
  mountPoint = out;
  return true;
}

bool FileUtils::isVolumeCaseSensitive(const std::string& path, bool& caseSensitive) {
  bool value = false;
  if (zzplatform::IsCaseSensitiveVolume(path, &value) != 0) return false;
  caseSensitive = value;
  return true;
}

// ---- Path text ---------------------------------------------------------------

bool FileUtils::appendPathComponent(std::string& path, const std::string& component) {
  if (path.empty() || component.empty()) return false;
  // Leaves exactly one slash at the joint: "/a" with "/b" and "/a/" with "//b" both give "/a/b". A
  // component made only of slashes adds nothing but that slash.
  size_t start = component.find_first_not_of('/');
  if (path.back() != '/') path += '/';
  if (start != std::string::npos) path += component.substr(start);
  return true;
}

bool FileUtils::removeLastPathComponent(std::string& path) {
  if (path.empty()) return false;
  // Closing slashes do not count as a component, so "/a/b//" loses "b" and becomes "/a". A path of
  // slashes alone becomes "/".
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) {
    path = "/";
    return true;
  }
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) {
    path = ".";
    return true;
  }
  // Steps back over a run of slashes, so "/a//b" gives "/a" and not "/a/". With nothing before
  // them the parent is "/". Because "/" and "." map to themselves, getNearestExistingFolder and
  // checkPathForLinks can stop when the parent equals the path.
  size_t keep = path.find_last_not_of('/', slash);
  path = keep == std::string::npos ? "/" : path.substr(0, keep + 1);
  return true;
}

bool FileUtils::getLastPathComponent(const std::string& path, std::string& name) {
  size_t slash = path.rfind('/');
  // Without a slash name is left as it was, though the call still returns true, so callers with
  // bare names must handle that. A path ending in a slash gives an empty name.
  if (slash != std::string::npos) name = path.substr(slash + 1);
  return true;
}

std::string FileUtils::replaceFileExtension(const std::string& path, const std::string& newSuffix) {
  size_t dot = path.rfind('.');
  // newSuffix brings its own dot: "a.txt" with ".log" gives "a.log". Without a dot in the path it
  // is simply added at the end.
  return (dot == std::string::npos ? path : path.substr(0, dot)) + newSuffix;
}

// ---- Checks and contents -----------------------------------------------------

bool FileUtils::pathExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is missing counts as not existing.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool FileUtils::isDirectory(const std::string& path, bool& isDirectory) {
  struct stat st;
  bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
  isDirectory = exists && S_ISDIR(st.st_mode);
  // The return value tells whether the path exists; whether it is a folder goes to the parameter,
  // which is set to false for a missing path. Links are followed.
  return exists;
}

bool FileUtils::isSymbolicLink(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int FileUtils::checkPathForLinks(const std::string& path, bool checkParents, bool checkHardLinks) {
  // The first finding wins: the path itself, then its hard links, then its parents from the
  // nearest upwards.
  if (path.empty()) return kPathNoLink;
  if (isSymbolicLink(path)) return kPathIsLink;
  if (checkHardLinks) {
    // A folder's link count counts its subfolders, not hard links to it.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1)
      return kPathHasHardLinks;
  }
  if (checkParents) {
    std::string previous = path;
    for (;;) {
      std::string parent = previous;
      removeLastPathComponent(parent);
      // Ends at "/" or ".", whose parent is itself, and also at "/var", which is a link on macOS
      // and would otherwise fail every path below it. For "/var/x/y" only "/var/x" is tested.
      if (parent == previous || parent == "/var") break;
      if (isSymbolicLink(parent)) return kPathParentIsLink;
      previous = parent;
    }
  }
  return kPathNoLink;
}

bool FileUtils::writeStringToFile(const std::string& path, const std::string& data,
                                  zevozo::Logger* /*logger*/, bool skipLinkCheck) {
  if (path.empty()) return false;
  // A link at the path itself is removed so that a plain file can take its place, but a link among
  // its parents is refused, since the write would land in another folder. skipLinkCheck leaves
  // both tests out.
  if (!skipLinkCheck) {
    int status = checkPathForLinks(path, true, false);
    if (status == kPathParentIsLink) return false;
    if (status == kPathIsLink && !deleteFile(path)) return false;
  }
  return atomicWrite(path, data);
}

bool FileUtils::readFileBytes(const std::string& path, std::string& bytes, size_t limit) {
  return !path.empty() && readWholeFile(path, bytes, limit);
}

bool FileUtils::readFileToString(const std::string& path, std::string& text, size_t limit) {
  if (!pathExists(path)) return false;
  std::string bytes;
  if (!readWholeFile(path, bytes, limit)) return false;
  // UTF-8 is tried first, then UTF-16 by its byte-order mark, and Latin-1 last because it accepts
  // any bytes. The order is unambiguous, since FF and FE do not occur in valid UTF-8.
  if (zevozo::StringUtils::isValidUTF8(bytes)) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text = std::move(bytes);
    return true;
  }
  if (bytes.size() >= 2) {
    unsigned char a = static_cast<unsigned char>(bytes[0]);
    unsigned char b = static_cast<unsigned char>(bytes[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
      // FE first means big-endian. Once a mark is seen the file is held to it: broken UTF-16 makes
      // the call fail instead of falling through to Latin-1.
      return decodeUtf16(bytes, a == 0xFE, text);
    }
  }
  text = latin1ToUtf8(bytes);
  return true;
}

bool FileUtils::deleteFile(const std::string& path) {
  if (path.empty()) return false;
  // A path that is not there counts as deleted, so callers can use this to clear a destination
  // without checking first.
  if (!pathExists(path)) return true;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  // A link is removed itself, not its target, because lstat is used. rmdir succeeds only on an
  // empty folder, so no contents are lost here.
  return (S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) == 0;
}

bool FileUtils::getFileSize(const std::string& path, uint64_t& size) {
  // Set first, so a failed call leaves 0 and not an old value. For a link the size is that of the
  // link itself.
  size = 0;
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileUtils::getPosixPermissions(const std::string& path, std::string& text) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  // Keeps the permission, set-id and sticky bits and writes them as a decimal number: mode 0644
  // gives "420".
  text = std::to_string(st.st_mode & 07777);
  return true;
}

bool FileUtils::getFolderContents(const std::string& folder, std::vector<std::string>& list,
                                  bool recursive) {
  // An empty folder name counts as nothing to list and succeeds. Results are added to list, which
  // is not cleared first.
  if (folder.empty()) return true;
  std::vector<std::string> entries;
  enumerateFolder(folder, "", recursive, 0, entries);
  for (const std::string& rel : entries) {
    std::string full = folder;
    appendPathComponent(full, rel);
    list.push_back(full);
  }
  return true;
}

bool FileUtils::getFilesWithExtension(const std::string& folder, const std::string& extension,
                                      std::vector<std::string>& list, bool recursive) {
  if (folder.empty()) return true;
  // Takes the extension with or without its dot: "pkg" and ".pkg" both look for ".pkg".
  std::string suffix = (!extension.empty() && extension[0] == '.') ? extension : "." + extension;
  std::vector<std::string> entries;
  enumerateFolder(folder, "", recursive, 0, entries);
  for (const std::string& rel : entries) {
    // The entry must be longer than the suffix, so a top-level file called just ".pkg" is left
    // out. With recursive set, folders whose names end in the suffix are returned as well as
    // files.
    if (rel.size() <= suffix.size() || !endsWith(rel, suffix)) continue;
    std::string full = folder;
    appendPathComponent(full, rel);
    list.push_back(full);
  }
  return true;
}

// ---- Copy, rename, bundles ---------------------------------------------------

bool FileUtils::copyFile(const std::string& source, const std::string& destination,
                         bool overwrite, zevozo::Logger* logger) {
  bool sourceIsFolder = false;
  bool sourceExists = isDirectory(source, sourceIsFolder);
  // The source is checked before the destination is deleted, so a wrong source path does not cost
  // the existing file. When the source is a folder nothing is deleted here.
  if (overwrite && sourceExists && !sourceIsFolder && !deleteFile(destination)) {
    ZevozoLogTo(logger, zevozo::kLogError, kFileUtilsComponent,
                "Unable to delete destination file '%s'.", destination.c_str());
    return false;
  }
  // The result is not tested: if the parent could not be made, the copy below fails and reports
  // it.
  createDirectoryAtPath(parentText(destination), logger, false);
  if (source.empty() || destination.empty() ||
      zzplatform::CopyTree(source, destination, zzplatform::TreeCopyMode::kNew) != 0) {
    ZevozoLogTo(logger, zevozo::kLogError, kFileUtilsComponent,
                "Error Failed to copy src file '%s' to dst file '%s'.", source.c_str(),
                destination.c_str());
    return false;
  }
  return true;
}

bool FileUtils::copyFolderWithDitto(const std::string& sourceFolder,
                                    const std::string& destination) {
  bool isFolder = false;
  if (destination.empty() || !isDirectory(sourceFolder, isFolder) || !isFolder) return false;
  // The folder's contents are copied, also when it is named through a link.
  std::string source =
      isSymbolicLink(sourceFolder) ? zzplatform::RealPathOf(sourceFolder) : sourceFolder;
  if (source.empty()) return false;
  // Only the parent is made here; the destination folder itself is left to the copy.
  if (!createDirectoryAtPath(parentText(destination), nullptr, false)) return false;
  return zzplatform::CopyTree(source, destination, zzplatform::TreeCopyMode::kMerge) == 0;
}

bool FileUtils::renameDirectory(const std::string& from, const std::string& to,
                                zevozo::Logger* logger) {
  // rename works only within one file system. Between two volumes it fails with EXDEV and nothing
  // is copied instead.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Saved at once, because logging can change errno before the message is put together.
  int err = errno;
  ZevozoLogTo(logger, zevozo::kLogError, kFileUtilsComponent,
              "Failed to rename Error code (%d:%s) the directory from %s to %s.", err,
              std::strerror(err), from.c_str(), to.c_str());
  return false;
}

bool FileUtils::getBundleExecutablePath(const std::string& bundlePath, std::string& path) {
  if (bundlePath.empty()) return false;
  std::string plistPath = bundlePath;
  appendPathComponent(plistPath, "Contents/Info.plist");
  zzplatform::PlistValue info;
  if (!zzplatform::ReadPlistFile(plistPath, &info) || info.kind != zzplatform::PlistValue::kDict)
    return false;
  const zzplatform::PlistValue* exe = info.find("CFBundleExecutable");
  if (!exe || exe->kind != zzplatform::PlistValue::kString) return false;
  const std::string& name = exe->text;
  // The name must stay inside the bundle's MacOS folder.
  if (!zzplatform::IsBareFileName(name)) return false;
  std::string exePath = bundlePath;
  appendPathComponent(exePath, "Contents/MacOS");
  appendPathComponent(exePath, name);
  struct stat st;
  // The program must really exist as a regular file, or a link to one. For "/Applications/X.app"
  // naming "X" this is "/Applications/X.app/Contents/MacOS/X"; path is written only after the
  // test.
  if (stat(exePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  path = exePath;
  return true;
}

bool FileUtils::getBundleShortVersion(std::string bundlePath, std::string& version) {
  // bundlePath is the method's own copy, so it can be turned into the property list's path. The
  // leading slash does no harm, as appendPathComponent drops it, and an empty bundle path makes
  // the call fail here.
  if (!appendPathComponent(bundlePath, "/Contents/Info.plist")) return false;
  zzplatform::PlistValue info;
  if (!zzplatform::ReadPlistFile(bundlePath, &info) || info.kind != zzplatform::PlistValue::kDict)
    return false;
  const zzplatform::PlistValue* v = info.find("CFBundleShortVersionString");
  if (!v || v->kind != zzplatform::PlistValue::kString) return false;
  version = v->text;
  return true;
}

bool FileUtils::getAppPathForBundleId(const std::string& bundleId, std::string& path) {
  if (bundleId.empty()) return false;
  std::vector<std::string> bundles;
  // The shared folder is searched before the home's, and the first match wins, so with the same
  // identifier in both, the shared application is returned.
  findAppBundles(zzplatform::UnderRoot("/Applications"), 0, bundles);
  zzplatform::UserInfo user;
  if (homeUser(&user)) findAppBundles(user.home + "/Applications", 0, bundles);
  for (const std::string& bundle : bundles) {
    if (inTrash(bundle)) continue;
    zzplatform::PlistValue info;
    // A bundle whose property list cannot be read is passed over, so one damaged application does
    // not end the search. The identifier must then match exactly, including upper and lower case.
    if (!zzplatform::ReadPlistFile(bundle + "/Contents/Info.plist", &info)) continue;
    const zzplatform::PlistValue* id = info.find("CFBundleIdentifier");
    if (id && id->kind == zzplatform::PlistValue::kString && id->text == bundleId) {
      path = bundle;
      return true;
    }
  }
  return false;
}
