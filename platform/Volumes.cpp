#include "platform/Volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PathText.h"
#include "platform/PlistReader.h"
#include "platform/RootPrefix.h"

namespace zzplatform {

namespace {

std::string decodeOctal(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

void fillSizes(VolumeInfo* v) {
  struct statvfs st;
  if (statvfs(v->mountPoint.c_str(), &st) == 0) {
    v->totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    v->freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }
}

// Longest candidate that is `path` itself or one of its ancestors.
void takeLonger(const std::string& path, const std::string& candidate, std::string* best) {
  if (candidate.empty() || !IsSameOrInside(path, candidate)) return;
  std::string normal = LexicallyNormal(candidate);
  if (best->empty() || normal.size() > best->size()) *best = normal;
}

}  // namespace

void ParseMountInfo(const std::string& text, std::vector<MountEntry>* out) {
  if (!out) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    size_t dash = 0;
    for (size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        dash = i;
        break;
      }
    }
    if (f.size() < 7 || dash == 0 || dash + 2 >= f.size()) continue;
    MountEntry e;
    e.mountPoint = decodeOctal(f[4]);
    e.fsType = f[dash + 1];
    e.source = decodeOctal(f[dash + 2]);
    if (e.mountPoint.empty() || e.mountPoint[0] != '/') continue;
    out->push_back(std::move(e));
  }
}

int ReadMountTable(std::vector<MountEntry>* out) {
  if (!out) return EINVAL;
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return errno ? errno : ENOENT;
  std::ostringstream ss;
  ss << in.rdbuf();
  ParseMountInfo(ss.str(), out);
  return 0;
}

std::string AttachedImageRecordsPath() {
  const char* env = std::getenv("ZADARIZIZO_IMAGE_RECORDS");
  if (env && *env) return env;
  return UnderRoot("/private/var/run/zadarizizo/attached-images.plist");
}

int ListAttachedImageVolumes(std::vector<VolumeInfo>* out) {
  if (!out) return EINVAL;
  std::string path = AttachedImageRecordsPath();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  PlistValue root;
  if (!ReadPlistFile(path, &root)) return EINVAL;
  const PlistValue* images = root.find("images");
  if (!images || images->kind != PlistValue::kArray) return EINVAL;
  for (const PlistValue& image : images->array) {
    if (image.kind != PlistValue::kDict) continue;
    const PlistValue* entities = image.find("system-entities");
    if (!entities || entities->kind != PlistValue::kArray) continue;
    for (const PlistValue& entity : entities->array) {
      std::string mount = entity.kind == PlistValue::kDict ? entity.getString("mount-point") : "";
      if (mount.empty() || mount[0] != '/') continue;
      VolumeInfo v;
      v.mountPoint = LexicallyNormal(mount);
      v.name = LastPathComponent(v.mountPoint);
      v.source = image.getString("image-path");
      v.removable = true;
      fillSizes(&v);
      out->push_back(std::move(v));
      break;
    }
  }
  return 0;
}

int ListMountedVolumes(std::vector<VolumeInfo>* out) {
  if (!out) return EINVAL;
  int rc = ListAttachedImageVolumes(out);
  if (rc != 0) return rc;
  std::vector<MountEntry> mounts;
  rc = ReadMountTable(&mounts);
  if (rc != 0) return rc;
  std::string volumes = UnderRoot("/Volumes");
  for (const MountEntry& m : mounts) {
    if (LexicallyNormal(m.mountPoint) == LexicallyNormal(volumes) ||
        !IsSameOrInside(m.mountPoint, volumes))
      continue;
    VolumeInfo v;
    v.mountPoint = m.mountPoint;
    v.name = LastPathComponent(m.mountPoint);
    v.source = m.source;
    v.fsType = m.fsType;
    fillSizes(&v);
    out->push_back(std::move(v));
  }
  return 0;
}

int FindMountPoint(const std::string& path, std::string* mountPoint) {
  if (!mountPoint || path.empty() || path[0] != '/') return EINVAL;
  std::string p = path;
  struct stat st;
  while (stat(p.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENAMETOOLONG) return errno;
    std::string parent = ParentPathOf(p);
    if (parent == p) return ENOENT;
    p = parent;
  }
  std::string real = RealPathOf(p);
  if (real.empty()) return errno ? errno : ENOENT;
  std::vector<MountEntry> mounts;
  int rc = ReadMountTable(&mounts);
  if (rc != 0) return rc;
  std::string best;
  for (const MountEntry& m : mounts) takeLonger(real, m.mountPoint, &best);
  std::vector<VolumeInfo> images;
  if (ListAttachedImageVolumes(&images) == 0) {
    for (const VolumeInfo& v : images) takeLonger(real, v.mountPoint, &best);
  }
  if (best.empty()) best = "/";
  *mountPoint = best;
  return 0;
}

int IsCaseSensitiveVolume(const std::string& path, bool* caseSensitive) {
  if (!caseSensitive || path.empty()) return EINVAL;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  const char* env = std::getenv("ZADARIZIZO_CASE_SENSITIVE_VOLUME");
  *caseSensitive = env && std::strcmp(env, "1") == 0;
  return 0;
}

}  // namespace zzplatform
