/*
 * Installs the embedded bundle, a copy of the library and the user's launch unit, and reads back
 * the installed bundle's version. Each write goes to a temporary name in the target's own folder
 * and is then renamed, because rename works only within one file system and shows readers a
 * finished file or folder. No state is kept between calls. Operations that can fail return false
 * with a text in *error; a null error pointer is replaced by a local string, so the helpers can
 * write to it without checking.
 */
#include "testbed/rez/RezMachineInstaller.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/FdIo.h"
#include "testbed/rez/RezLocations.h"
#include "testbed/rez/RezPayload.h"

namespace zzrez {

namespace fs = std::filesystem;

namespace {

// A larger Info.plist is not read, and the installed version then comes back as "".
constexpr off_t kMaxPlistBytes = 64 * 1024;

// Reads errno at the time of the call, so call it before any clean-up that could change errno.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates path, which must not exist yet, with exactly mode.
bool writeNewFile(const std::string& path, const unsigned char* data, size_t size, unsigned mode,
                  std::string* error) {
  // The file starts as 0600 and gets its final mode only once the bytes are in. fchmod is needed
  // because the umask cuts the mode given to open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errnoText("cannot create " + path);
    return false;
  }
  bool ok = zzplatform::WriteAllToFd(fd, data, size) && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  if (!ok) *error = errnoText("cannot write " + path);
  // close can report a late write error, so it counts as a failure too, but it does not replace an
  // earlier message. The partial file stays behind; installDesktopApp removes it with the whole
  // staging folder.
  if (::close(fd) != 0 && ok) {
    *error = errnoText("cannot write " + path);
    ok = false;
  }
  return ok;
}

bool readSmallFile(const std::string& path, off_t limit, std::string* out) {
  // O_NONBLOCK keeps open from waiting on a named pipe; the fstat check then refuses whatever is
  // not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < out->size()) {
      ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes here means the file became shorter after fstat, which is a failure. An empty
      // file skips the loop and succeeds with empty text.
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

bool makeFolders(const std::string& path, std::string* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // A folder that already exists is a success, also when it is reached through a link.
  if (ec || !fs::is_directory(path, ec)) {
    *error = "cannot create " + path + ": " + (ec ? ec.message() : "not a folder");
    return false;
  }
  return true;
}

// Errors are dropped on purpose: callers have either reported the real failure already or finished
// the install. Links inside the tree are removed, not followed.
void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The text of the <string> that follows <key>name</key>.
std::string plistString(const std::string& xml, const std::string& name) {
  // Only white space may stand between the key and its <string>; another value type gives "". The
  // text is returned raw, without decoding entities.
  const std::string key = "<key>" + name + "</key>";
  size_t at = xml.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  while (at < xml.size() && std::strchr(" \t\r\n", xml[at])) ++at;
  const std::string open = "<string>";
  if (xml.compare(at, open.size(), open) != 0) return "";
  at += open.size();
  size_t end = xml.find("</string>", at);
  return end == std::string::npos ? "" : xml.substr(at, end - at);
}

// Copies from into a new temporary file in folder, then renames it to name.
bool copyInto(const std::string& from, const std::string& folder, const std::string& name,
              std::string* error) {
  std::string bytes;
  // The whole source is held in memory, up to 256 MiB, before a file is created in the target
  // folder.
  if (!readSmallFile(from, 256 * 1024 * 1024, &bytes)) {
    *error = errnoText("cannot read " + from);
    return false;
  }
  // mkostemp replaces the X's in place, so temp holds the real name afterwards and is what rename
  // and unlink must use.
  std::string temp = folder + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("cannot create a file in " + folder);
    return false;
  }
  bool ok = zzplatform::WriteAllToFd(fd, bytes) &&
            ::fchmod(fd, 0644) == 0;
  // close stands first so that it runs even when the write has failed; the other way round would
  // leak the descriptor.
  ok = ::close(fd) == 0 && ok;
  // rename replaces an earlier copy in one step. A process that has the old library loaded keeps
  // using the old file's contents.
  if (ok && ::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) ok = false;
  if (!ok) {
    *error = errnoText("cannot write " + folder + "/" + name);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace

bool RezMachineInstaller::installDesktopApp(const std::string& utilities, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string target = RezLocations::desktopAppBundle(utilities);
  const std::string ruv = fs::path(target).parent_path().string();
  if (!makeFolders(ruv, error)) return false;

  // Lies beside the target, not in the system's temporary folder, so that the final rename stays
  // within one file system.
  std::string staging = ruv + "/.Zadarizizo.app.XXXXXX";
  if (!::mkdtemp(staging.data())) {
    *error = errnoText("cannot create a folder in " + ruv);
    return false;
  }
  for (unsigned i = 0; i < kDesktopAppFileCount; ++i) {
    const RezPayloadFile& f = kDesktopAppFiles[i];
    const std::string path = staging + "/" + f.path;
    // The staging folder is fresh, so the exclusive creation in writeNewFile fails only if the
    // payload table names a path twice or something else interferes.
    if (!makeFolders(fs::path(path).parent_path().string(), error) ||
        !writeNewFile(path, f.data, f.size, f.mode, error)) {
      removeTree(staging);
      return false;
    }
  }
  // mkdtemp makes the folder 0700, and with that mode other users could not open the installed
  // application.
  if (::chmod(staging.c_str(), 0755) != 0) {
    *error = errnoText("cannot set the mode of " + staging);
    removeTree(staging);
    return false;
  }

  // Move an earlier bundle aside first: rename cannot replace a non-empty folder.
  std::string old;
  struct stat st;
  // lstat also sees a dangling link at the target; rename then moves the link itself and leaves
  // what it points to alone.
  if (::lstat(target.c_str(), &st) == 0) {
    old = ruv + "/.Zadarizizo.app.old.XXXXXX";
    // The old bundle goes to "b" inside a new private folder, so the name it is moved to cannot be
    // taken already.
    if (!::mkdtemp(old.data()) || ::rename(target.c_str(), (old + "/b").c_str()) != 0) {
      *error = errnoText("cannot move the installed bundle aside");
      if (!old.empty()) removeTree(old);
      removeTree(staging);
      return false;
    }
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    *error = errnoText("cannot move the bundle to " + target);
    removeTree(staging);
    if (!old.empty()) {
      ::rename((old + "/b").c_str(), target.c_str());
      removeTree(old);
    }
    return false;
  }
  // The earlier bundle is deleted only once the new one is in place, and a failure to delete it
  // does not fail the install.
  if (!old.empty()) removeTree(old);
  return true;
}

std::string RezMachineInstaller::installedDesktopAppVersion(const std::string& utilities) {
  const std::string bundle = RezLocations::desktopAppBundle(utilities);
  struct stat st;
  // A version alone is not enough: without a regular file as the executable the bundle counts as
  // not installed.
  if (::stat((bundle + "/Contents/MacOS/Zadarizizo").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "";
  std::string xml;
  if (!readSmallFile(bundle + "/Contents/Info.plist", kMaxPlistBytes, &xml)) return "";
  return plistString(xml, "CFBundleShortVersionString");
}

bool RezMachineInstaller::installLibraryCopy(const std::string& libraryPath,
                                             const std::string& coreFolder, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (libraryPath.empty()) {
    *error = "the library's own path is not known";
    return false;
  }
  if (!makeFolders(coreFolder, error)) return false;
  const std::string name = RezLocations::kLibraryFileName;
  std::error_code ec;
  // Compares the files themselves, not the spelling of the paths, so a link to the installed copy
  // also matches. If there is no copy yet the result is false and copying goes ahead.
  if (fs::equivalent(libraryPath, coreFolder + "/" + name, ec)) return true;
  if (!copyInto(libraryPath, coreFolder, name, error)) return false;
  struct stat st;
  if (::stat((libraryPath + ".sig").c_str(), &st) == 0) {
    if (!copyInto(libraryPath + ".sig", coreFolder, name + ".sig", error)) return false;
  } else {
    // A stale signature beside the new copy would describe other bytes.
    ::unlink((coreFolder + "/" + name + ".sig").c_str());
  }
  return true;
}

namespace {

// The strings in *out point into *buffer, so the buffer must live as long as the entry is used.
bool launchAgentUser(struct passwd* out, std::string* buffer) {
  std::string wanted;
  // An empty variable counts as unset and the next choice is tried.
  if (const char* v = std::getenv("ZADARIZIZO_CONSOLE_USER"); v && *v) {
    wanted = v;
    if (wanted == "-") return false;
  } else if (::geteuid() != 0) {
    wanted = std::to_string(::geteuid());
  } else if (const char* sudo = std::getenv("SUDO_UID"); sudo && *sudo) {
    wanted = sudo;
  } else {
    return false;
  }
  buffer->assign(16384, '\0');
  struct passwd* found = nullptr;
  // "1000" is looked up as a uid and "dev" as a name; a user name made only of digits is therefore
  // taken as a uid.
  const bool numeric = wanted.find_first_not_of("0123456789") == std::string::npos;
  if (numeric) {
    ::getpwuid_r(static_cast<uid_t>(std::strtoul(wanted.c_str(), nullptr, 10)), out,
                 buffer->data(), buffer->size(), &found);
  } else {
    ::getpwnam_r(wanted.c_str(), out, buffer->data(), buffer->size(), &found);
  }
  // A failed lookup and an unknown user look the same here. Root is refused even when named
  // outright, and the home must be absolute because it is appended to the root.
  return found != nullptr && found->pw_uid != 0 && found->pw_dir && found->pw_dir[0] == '/';
}

}  // namespace

bool RezMachineInstaller::writeLaunchAgent(const std::string& root, const std::string& utilities,
                                           std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  struct passwd user {};
  std::string buffer;
  if (!launchAgentUser(&user, &buffer)) return true;
  // Root "/tmp/r" and home "/home/dev" give "/tmp/r/home/dev".
  const std::string home = root + user.pw_dir;
  struct stat st;
  // A user without a home under the root has no session to start it in.
  if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  // Made as the user's, one level at a time, never through a link.
  std::string folder = home;
  for (const char* part : {".config", "systemd", "user"}) {
    folder += std::string("/") + part;
    // Only a folder made here is given to the user; an existing one keeps its owner. For an
    // existing name lstat reports a link as a link, so even a link to a folder is refused.
    if (::mkdir(folder.c_str(), 0755) == 0) {
      if (::lchown(folder.c_str(), user.pw_uid, user.pw_gid) != 0) {
        *error = errnoText("cannot give " + folder + " to its user");
        return false;
      }
    } else if (errno != EEXIST || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = "not a folder: " + folder;
      return false;
    }
  }
  const std::string executable =
      RezLocations::desktopAppBundle(utilities) + "/Contents/MacOS/Zadarizizo";
  // The path is quoted because the utilities folder's name contains a space, at which systemd
  // would otherwise split the command.
  const std::string unit = "[Unit]\nDescription=Duzid Ozozeveded\n\n[Service]\nExecStart=\"" +
                           executable + "\" --showwindow=false\n\n[Install]\n"
                           "WantedBy=default.target\n";
  // The temporary name does not end in ".service", so systemd does not take it for a unit.
  std::string staging = folder + "/.com.zaruz.DuzidOzozeveded.service.XXXXXX";
  const int fd = ::mkostemp(staging.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("cannot create a file in " + folder);
    return false;
  }
  // Mode and owner are set before the rename, so the unit never appears under its final name with
  // the wrong ones.
  bool ok = zzplatform::WriteAllToFd(fd, unit) &&
            ::fchmod(fd, 0644) == 0 && ::fchown(fd, user.pw_uid, user.pw_gid) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(staging.c_str(), (folder + "/com.zaruz.DuzidOzozeveded.service").c_str()) != 0) {
    *error = errnoText("cannot write the launch agent in " + folder);
    ::unlink(staging.c_str());
    return false;
  }
  return true;
}

}  // namespace zzrez
