/*
 * Unpacks disk images into folders, lists them and removes them again, keeping a stored list of
 * what is unpacked where. RunHdiutilCommand picks a verb by the first argument, and each verb
 * parses the rest itself before it touches any file. Attach and detach load the whole list, change
 * the file system, and save the whole list back last. If that save fails in attach, the unpacking
 * is undone; detach removes the tree first and drops the record only afterwards. Messages and the
 * exit status 1 of a failure go through one small struct shared by the verbs.
 */
#include "platform/HdiutilCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/AttachRecordStore.h"
#include "platform/DiskImageReader.h"
#include "platform/PathText.h"
#include "platform/PlistReader.h"
#include "platform/RootPrefix.h"
#include "platform/UnpackedTree.h"

namespace zzplatform {

namespace {

namespace fs = std::filesystem;

// Either pointer may be null, and that stream's text is then dropped. Text is appended, so what
// the caller's strings held before stays.
struct Output {
  std::string* out;
  std::string* err;
  void print(const std::string& s) const {
    if (out) *out += s;
  }
  // Returns 1 so that a verb can report and leave in one statement. The reason is escaped here, so
  // callers pass paths and arguments raw.
  int failure(const std::string& verb, const std::string& why) const {
    if (err) *err += "hdiutil: " + verb + " failed - " + EscapedForDisplay(why) + "\n";
    return 1;
  }
};

// Records are XML text: keep to paths that XML can carry unchanged (valid
// UTF-8 without control characters).
bool recordablePath(const std::string& s) {
  // Each round takes one whole character: the lead byte fixes how many bytes follow and which
  // range the first of them may have. The bytes C3 A9, for example, give extra = 1, A9 lies within
  // 80 to BF, and i moves on by 2.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    size_t extra = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the first continuation byte
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xc2 && c <= 0xdf)
      extra = 1;
    else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      // After E0, a byte below A0 would spell a character that fits in two bytes; after ED, a byte
      // above 9F would spell a surrogate. UTF-8 allows neither.
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      // The same for four bytes: F0 followed by less than 90 is an overlong form, and F4 followed
      // by more than 8F lies beyond U+10FFFF.
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else
      return false;
    // i is below s.size() here, so the subtraction cannot wrap. A character cut off by the end of
    // the string is refused before its missing bytes are read.
    if (extra > s.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b & 0xc0) != 0x80) return false;
    }
    i += 1 + extra;
  }
  return true;
}

// Absolute and normalised, without a trailing slash; "" when that fails.
std::string normalisedPath(const std::string& p) {
  if (p.empty()) return "";
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return "";
  // Works on the text alone, so links stay in the path unresolved: "/mnt/x/../y/" becomes
  // "/mnt/y". A lone "/" survives the trimming, and attach refuses it later.
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Gives the lowest number from 2 up that no record uses, so a detached number is used again: with
// disk2 and disk4 recorded the result is /dev/disk3.
std::string nextDevEntry(const std::vector<AttachedImage>& images) {
  for (int n = 2;; ++n) {
    std::string dev = "/dev/disk" + std::to_string(n);
    if (std::none_of(images.begin(), images.end(),
                     [&](const AttachedImage& a) { return a.devEntry == dev; }))
      return dev;
  }
}

// One path component the file system takes: a longer name would make the
// mount point's creation fail instead of falling back to the next choice.
bool usable(const std::string& volume) {
  return IsBareFileName(volume) && volume.size() <= NAME_MAX && recordablePath(volume);
}

// Tries the VolumeName, then the image's file name without extension, then "Untitled", moving on
// whenever usable() refuses a name. An unreadable property list is no error here, just the first
// step missed.
std::string defaultMountPoint(const DiskImageReader& reader, const std::string& image,
                              const std::vector<AttachedImage>& images) {
  std::string name;
  std::string xml;
  PlistValue plist;
  if (reader.readPropertyList(&xml) == kDiskImageOk && ParsePlist(xml, &plist))
    name = plist.getString("VolumeName");
  if (!usable(name)) name = fs::path(image).stem().string();
  if (!usable(name)) name = "Untitled";
  const std::string base = UnderRoot("/Volumes/" + name);
  // Numbers are added until a name is free: "Disk", then "Disk 1", then "Disk 2".
  for (int n = 0;; ++n) {
    std::string candidate = n == 0 ? base : base + " " + std::to_string(n);
    struct stat st;
    // lstat also sees a link that leads nowhere. Recorded mount points count as taken even when
    // their folder is gone, or attach would refuse the name as in use.
    bool taken = ::lstat(candidate.c_str(), &st) == 0 ||
                 std::any_of(images.begin(), images.end(),
                             [&](const AttachedImage& a) { return a.mountPoint == candidate; });
    if (!taken) return candidate;
  }
}

// Makes the mount point ready: created (with missing parents) or an existing,
// empty, real folder. *created tells which.
bool prepareMountPoint(const std::string& mountPoint, bool* created, std::string* why) {
  struct stat st;
  *created = false;
  // lstat does not follow a link, so a link to a folder is refused as not a folder. If lstat fails
  // for any reason the code goes on to mkdir, which reports the cause.
  if (::lstat(mountPoint.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *why = "the mount point is not a folder";
      return false;
    }
    std::error_code ec;
    // A folder that cannot be listed counts as not empty.
    if (!fs::is_empty(mountPoint, ec) || ec) {
      *why = "the mount point is not empty";
      return false;
    }
    return true;
  }
  std::error_code ec;
  fs::create_directories(fs::path(mountPoint).parent_path(), ec);
  // An error from making the parents shows up here, as mkdir then fails too. mkdir also fails if
  // something has appeared at the path since the lstat, so *created is true only for a folder made
  // by this call.
  if (::mkdir(mountPoint.c_str(), 0700) != 0) {
    *why = std::string("cannot create the mount point: ") + std::strerror(errno);
    return false;
  }
  *created = true;
  return true;
}

// Arguments, image, records and conflicts are all checked before the mount point is touched. Once
// the folder is open, a failed unpacking or a failed save falls through to the undoing at the end.
int attach(const std::vector<std::string>& args, const Output& o) {
  static const char* const kIgnored[] = {
      "-noverify",   "-verify",   "-noautoopen", "-autoopen", "-nobrowse", "-browse",
      "-noautofsck", "-autofsck", "-readonly",   "-quiet",    "-noidme",   "-ignorebadchecksums"};
  std::string image, mountPoint;
  bool quiet = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-mountpoint") {
      if (i + 1 >= args.size()) return o.failure("attach", "-mountpoint needs a folder");
      // Takes the next argument whatever it looks like, even with a leading dash. When the option
      // is repeated, the last folder counts.
      mountPoint = args[++i];
    } else if (std::find(std::begin(kIgnored), std::end(kIgnored), a) != std::end(kIgnored)) {
      // The one option of the list with an effect: it drops the success line, while errors are
      // still reported.
      if (a == "-quiet") quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      return o.failure("attach", "unknown option " + a);
    } else if (image.empty()) {
      image = a;
    } else {
      return o.failure("attach", "more than one image given");
    }
  }
  if (image.empty()) return o.failure("attach", "no image given");

  char resolved[PATH_MAX];
  // Resolving links lets the busy check below compare plain text: one image reached through two
  // links gives the same path.
  if (!::realpath(image.c_str(), resolved)) return o.failure("attach", std::strerror(errno));
  const std::string imagePath = resolved;
  DiskImageReader reader;
  int st = reader.open(imagePath);
  if (st == kDiskImageIoError) return o.failure("attach", "cannot read the image");
  if (st != kDiskImageOk) return o.failure("attach", "image not recognized");

  AttachRecordStore store;
  std::vector<AttachedImage> images;
  if (store.open() != kDiskImageOk || store.load(&images) != kDiskImageOk)
    return o.failure("attach", "cannot use the attach records");
  if (!mountPoint.empty())
    mountPoint = normalisedPath(mountPoint);
  else
    mountPoint = defaultMountPoint(reader, imagePath, images);
  if (mountPoint.empty() || mountPoint == "/") return o.failure("attach", "bad mount point");
  if (!recordablePath(imagePath) || !recordablePath(mountPoint))
    return o.failure("attach", "path cannot be recorded");
  for (const AttachedImage& a : images) {
    if (a.imagePath == imagePath)
      return o.failure("attach", "resource busy (attached at " + a.mountPoint + ")");
    if (a.mountPoint == mountPoint)
      return o.failure("attach", "resource busy (mount point in use)");
  }

  std::string why;
  bool created = false;
  if (!prepareMountPoint(mountPoint, &created, &why)) return o.failure("attach", why);
  // O_NOFOLLOW refuses a link put in the folder's place since it was checked. Unpacking then works
  // through this descriptor, not through the path.
  int rootFd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) {
    if (created) ::rmdir(mountPoint.c_str());
    return o.failure("attach", "cannot open the mount point");
  }
  // Keeps the folder's mode, which the undoing at the end puts back.
  struct stat before;
  (void)::fstat(rootFd, &before);
  st = reader.unpackInto(rootFd, &why);
  if (st == kDiskImageOk) {
    AttachedImage record{imagePath, mountPoint, nextDevEntry(images)};
    reader.fileIdentity(&record.imageDevice, &record.imageInode);
    std::string properties;
    // Recorded even when empty: the record then says the image had none.
    record.hasProductDetails = true;
    // Missing or unreadable details do not fail the attach; they are cleared so that no
    // half-filled set is recorded.
    if (reader.readPropertyList(&properties) != kDiskImageOk ||
        !ProductDetailsOfPropertyList(properties, &record.productDetails)) {
      record.productDetails.clear();
    }
    images.push_back(record);
    // The attachment counts from here on, so the success line is printed only after the save.
    if (store.save(images) == kDiskImageOk) {
      ::close(rootFd);
      if (!quiet)
        o.print(EscapedForDisplay(record.devEntry) + "\t" + EscapedForDisplay(mountPoint) + "\n");
      return 0;
    }
    why = "cannot write the attach records";
  }
  // Leave the mount point as it was found.
  EmptyUnpackedFolder(rootFd);
  (void)::fchmod(rootFd, before.st_mode & 07777);
  ::close(rootFd);
  // Only a folder made by this call is removed; one that was there before stays, emptied.
  if (created) RemoveUnpackedTree(mountPoint);
  return o.failure("attach", why);
}

int info(const std::vector<std::string>& args, const Output& o) {
  bool plist = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-plist")
      plist = true;
    else
      return o.failure("info", "unknown option " + args[i]);
  }
  std::vector<AttachedImage> images;
  if (ListAttachedImages(&images) != kDiskImageOk)
    return o.failure("info", "cannot read the attach records");
  if (plist) {
    o.print(AttachedImagesPlist(images));
    return 0;
  }
  // An empty list prints nothing in this form and still counts as success.
  for (const AttachedImage& a : images)
    o.print("image-path : " + EscapedForDisplay(a.imagePath) + "\n" +
            EscapedForDisplay(a.devEntry) + "\t" + EscapedForDisplay(a.mountPoint) + "\n");
  return 0;
}

int detach(const std::vector<std::string>& args, const Output& o) {
  std::string target;
  bool quiet = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-quiet")
      quiet = true;
    else if (a == "-force")
      continue;
    else if (!a.empty() && a[0] == '-')
      return o.failure("detach", "unknown option " + a);
    else if (target.empty())
      target = a;
    else
      return o.failure("detach", "more than one target given");
  }
  if (target.empty()) return o.failure("detach", "no mount point given");
  // The target is compared twice: as a normalised path with mount points, and as typed with dev
  // entries. "/Volumes/X/" finds "/Volumes/X", and "/dev/disk2" has to be given in full.
  const std::string asPath = normalisedPath(target);

  AttachRecordStore store;
  std::vector<AttachedImage> images;
  if (store.open() != kDiskImageOk || store.load(&images) != kDiskImageOk)
    return o.failure("detach", "cannot use the attach records");
  auto it = std::find_if(images.begin(), images.end(), [&](const AttachedImage& a) {
    return a.mountPoint == asPath || a.devEntry == target;
  });
  if (it == images.end()) return o.failure("detach", "no such attached image: " + target);
  // The tree goes before the record: when the removal fails, the image stays listed and can be
  // detached by the same name later.
  int r = RemoveUnpackedTree(it->mountPoint);
  if (r != 0)
    return o.failure("detach", "cannot remove " + it->mountPoint + ": " + std::strerror(r));
  // Copied because the erase below invalidates the iterator.
  const std::string dev = it->devEntry;
  images.erase(it);
  if (store.save(images) != kDiskImageOk)
    return o.failure("detach", "cannot write the attach records");
  // Prints the part after the last slash, "disk2" for "/dev/disk2". Without a slash, npos + 1
  // wraps to 0 and the whole text is printed.
  if (!quiet) o.print("\"" + EscapedForDisplay(dev.substr(dev.rfind('/') + 1)) + "\" ejected.\n");
  return 0;
}

}  // namespace

int RunHdiutilCommand(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Output o{out, err};
  if (args.empty()) return o.failure("usage", "hdiutil attach|info|detach ...");
  if (args[0] == "attach") return attach(args, o);
  if (args[0] == "info") return info(args, o);
  if (args[0] == "detach") return detach(args, o);
  return o.failure("usage", "unknown verb " + args[0]);
}

}  // namespace zzplatform
