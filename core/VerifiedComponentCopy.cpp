#include "core/VerifiedComponentCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/CryptUtils.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"
#include "platform/FileTree.h"

namespace zevozo {

namespace fs = std::filesystem;

namespace {

const char* const kVerifiedComponentCopyComponent = "VerifiedComponentCopy";

// Copies a regular file's bytes into a new file; the source is opened so that
// a FIFO put in its place cannot block us.
bool copyFile(const std::string& from, const std::string& to) {
  zzplatform::FdGuard in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const mode_t mode = (st.st_mode & 0755) | 0600;
  zzplatform::FdGuard out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0 || ::fchmod(out.get(), mode) != 0) return false;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!zzplatform::WriteAllToFd(out.get(), buf.data(), static_cast<size_t>(n))) return false;
  }
  return ::fsync(out.get()) == 0;
}

bool isPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

VerifiedComponentCopy::~VerifiedComponentCopy() { removeCopy(); }

void VerifiedComponentCopy::removeCopy() {
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  folder_.clear();
  path_.clear();
}

int VerifiedComponentCopy::init(const std::string& componentPath,
                                const std::string& privateParent) {
  if (!folder_.empty() || componentPath.empty() || privateParent.empty())
    return kVerifiedCopyBadArguments;
  caNameChain_.clear();

  std::string source = componentPath;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  const std::string name = fs::path(source).filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/") return kVerifiedCopyBadArguments;

  if (!isPrivateFolder(privateParent)) {
    ZevozoLog(kLogError, kVerifiedComponentCopyComponent,
              "Not a private folder, nothing copied into it: %s", privateParent.c_str());
    return kVerifiedCopyUnsafeFolder;
  }
  std::string tmpl = privateParent + "/component.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ZevozoLog(kLogError, kVerifiedComponentCopyComponent, "Cannot make a private folder in %s",
              privateParent.c_str());
    return kVerifiedCopyCopyFailed;
  }
  folder_ = tmpl;
  const std::string copy = folder_ + "/" + name;

  struct stat st;
  bool copied = false;
  std::error_code ec;
  if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The bundle's own links are sealed and must stay inside it; a link in
    // place of the bundle itself is followed to what it names.
    // The copy's modes are the bundle's permission bits, set exactly whatever
    // the umask, without set-id bits (zzplatform::CopyTree).
    const fs::path real = fs::canonical(source, ec);
    copied = !ec && zzplatform::CopyTree(real.string(), copy, zzplatform::TreeCopyMode::kNew) == 0;
  } else if (::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    copied = copyFile(source, copy);
    // Without its signature the copy simply fails the check below.
    if (copied && ::access((source + ".sig").c_str(), F_OK) == 0)
      copied = copyFile(source + ".sig", copy + ".sig");
  }
  if (!copied) {
    ZevozoLog(kLogError, kVerifiedComponentCopyComponent, "Cannot copy %s to %s",
              componentPath.c_str(), copy.c_str());
    removeCopy();
    return kVerifiedCopyCopyFailed;
  }

  if (CryptUtils::isCodeSignVerificationFailed(copy, caNameChain_)) {
    removeCopy();
    return kVerifiedCopyVerificationFailed;
  }
  if (!CryptUtils::isZaruzSigningAuthority(caNameChain_)) {
    removeCopy();
    return kVerifiedCopyNotMaker;
  }
  path_ = copy;
  return kVerifiedCopyOk;
}

}  // namespace zevozo
