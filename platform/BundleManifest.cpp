#include "platform/BundleManifest.h"
#include "platform/FdGuard.h"
#include "platform/HexText.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace zzplatform {

const char* const kBundleManifestHeader = "zz-codesign bundle manifest 1";
const char* const kBundleManifestPath = "Contents/_CodeSignature/manifest";
const char* const kBundleSignaturePath = "Contents/_CodeSignature/manifest.sig";

namespace fs = std::filesystem;

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const void* p, size_t n) {
    if (ok_ && n > 0) ok_ = EVP_DigestUpdate(ctx_.get(), p, n) == 1;
  }
  bool final(std::string* hex) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &n) != 1) return false;
    *hex = LowerHex(md, n);
    return true;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = false;
};

// Hashes a regular file without following a link at its place and without
// blocking on a FIFO that replaced it. *executable: owner may execute it.
int hashFile(const fs::path& path, std::string* hex, bool* executable, std::string* error) {
  FdGuard f;
  f.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (f.get() < 0 || ::fstat(f.get(), &st) != 0) {
    *error = "cannot read " + path.string();
    return kBundleManifestIoFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file: " + path.string();
    return kBundleManifestUnsealable;
  }
  *executable = (st.st_mode & S_IXUSR) != 0;
  Sha256 sha;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path.string();
      return kBundleManifestIoFailed;
    }
    if (n == 0) break;
    sha.update(buf, static_cast<size_t>(n));
  }
  if (!sha.final(hex)) {
    *error = "cannot hash " + path.string();
    return kBundleManifestIoFailed;
  }
  return kBundleManifestOk;
}

// A link target may climb with ".." only as a leading run, no higher than the
// bundle root, and then only descend. The link's own folder is a real folder
// (the walk does not follow links), so the climb is real; a ".." after a
// normal component would instead climb from wherever a link among those
// components leads, which no lexical check can know: "up/.." with "up" a link
// to the bundle root leaves the bundle. Links that keep to this rule lead
// only to places inside the bundle, chains of them included.
bool linkStaysInside(const std::string& rel, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  size_t above = static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
  bool climbing = true;
  for (size_t pos = 0; pos <= target.size();) {
    size_t slash = target.find('/', pos);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      climbing = false;
    } else if (!climbing || above == 0) {
      return false;
    } else {
      --above;
    }
  }
  return true;
}

// "<kind> <hash> <rel>" lines keyed by rel; false without the header.
bool parseManifest(const std::string& text, std::map<std::string, std::string>* items) {
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (first) {
      if (line != kBundleManifestHeader) return false;
      first = false;
      continue;
    }
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) {
      (*items)[line] = "";  // a malformed line never equals a built one
      continue;
    }
    (*items)[line.substr(b + 1)] = line.substr(0, b);
  }
  return !first;
}

}  // namespace

int BuildBundleManifest(const std::string& bundlePath, std::string* manifest, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  error->clear();
  if (!manifest || bundlePath.empty()) return kBundleManifestBadArguments;
  manifest->clear();

  std::error_code ec;
  std::string trimmed = bundlePath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path root(trimmed);
  if (!fs::is_directory(root, ec)) {
    *error = "not a folder: " + bundlePath;
    return kBundleManifestNotAFolder;
  }

  std::vector<std::pair<std::string, std::string>> lines;  // rel, "kind hash"
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) {
    *error = "cannot list " + bundlePath;
    return kBundleManifestIoFailed;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).generic_string();
    if (rel == kBundleManifestPath || rel == kBundleSignaturePath) continue;
    if (rel.find('\n') != std::string::npos) {
      *error = "unsupported file name: " + p.string();
      return kBundleManifestUnsealable;
    }
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    std::string hash;
    if (fs::is_directory(st)) continue;
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(p, ec);
      if (ec) break;
      if (!linkStaysInside(rel, target.native())) {
        *error = "symbolic link leaves the bundle: " + rel;
        return kBundleManifestUnsealable;
      }
      Sha256 sha;
      sha.update(target.c_str(), target.native().size());
      if (!sha.final(&hash)) {
        *error = "cannot hash " + p.string();
        return kBundleManifestIoFailed;
      }
      lines.emplace_back(rel, "link " + hash);
    } else if (fs::is_regular_file(st)) {
      bool executable = false;
      int rc = hashFile(p, &hash, &executable, error);
      if (rc != kBundleManifestOk) return rc;
      lines.emplace_back(rel, (executable ? "exec " : "file ") + hash);
    } else {
      *error = "not a regular file, folder or link: " + rel;
      return kBundleManifestUnsealable;
    }
  }
  if (ec) {
    *error = "cannot list " + bundlePath + ": " + ec.message();
    return kBundleManifestIoFailed;
  }

  std::sort(lines.begin(), lines.end());
  std::string text = std::string(kBundleManifestHeader) + "\n";
  for (const auto& [rel, kindHash] : lines) text += kindHash + " " + rel + "\n";
  *manifest = std::move(text);
  return kBundleManifestOk;
}

std::vector<std::string> CompareBundleManifests(const std::string& signedManifest,
                                                const std::string& currentManifest) {
  std::map<std::string, std::string> sealed, current;
  if (!parseManifest(signedManifest, &sealed)) return {"manifest is unreadable"};
  parseManifest(currentManifest, &current);
  std::vector<std::string> problems;
  auto s = sealed.begin();
  auto c = current.begin();
  while (s != sealed.end() || c != current.end()) {
    if (c == current.end() || (s != sealed.end() && s->first < c->first)) {
      problems.push_back("file missing: " + s->first);
      ++s;
    } else if (s == sealed.end() || c->first < s->first) {
      problems.push_back("file added: " + c->first);
      ++c;
    } else {
      if (s->second != c->second) problems.push_back("file modified: " + s->first);
      ++s;
      ++c;
    }
  }
  return problems;
}

}  // namespace zzplatform
