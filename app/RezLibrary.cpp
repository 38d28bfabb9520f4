/*
 * Brings a library file into the process by way of a private copy. load() makes a parent folder,
 * has VerifiedComponentCopy copy and check the file inside it, and hands the copy's path to
 * NativeLibrary. entryPoints() then looks up the functions, while unload() closes the library but
 * leaves the copy and its folder to the destructor. The public methods and the destructor lock the
 * same non-recursive mutex, so none of them may call another.
 */
#include "app/RezLibrary.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"
#include "platform/FileTree.h"

namespace zzapp {

namespace {

const char* const kRezLibraryComponent = "RezLibrary";

// stat follows links, so a link to a regular file passes; a folder, a dangling link or an empty
// path does not.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A fresh folder of this process, mode 0700, in the temporary folder.
std::string makePrivateParent() {
  std::string tmp;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp)) return "";
  FileUtils::createDirectory(tmp, false);
  std::string pattern = tmp + "/ZZRez-XXXXXX";
  // mkdtemp replaces the six X in place, so afterwards pattern holds the real folder name. A
  // temporary folder that could not be created also ends in this branch.
  if (::mkdtemp(pattern.data()) == nullptr) {
    AppLog(zevozo::kLogError, kRezLibraryComponent, "Cannot make a private folder in %s",
           tmp.c_str());
    return "";
  }
  return pattern;
}

}  // namespace

const char* const RezLibrary::kFileName = "ZaruzREZ.dylib";

RezLibrary::~RezLibrary() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The library is closed before its file goes, and the copy goes before the parent folder that
  // contains it.
  library_.unload();
  copy_.reset();
  removePrivateParent();
}

void RezLibrary::removePrivateParent() {
  if (privateParent_.empty()) return;
  // Still registered while it goes: a stop by signal in between removes the
  // rest, where forgetting it first would leave it behind.
  zzplatform::RemoveTree(privateParent_);
  privateParentLeftover_.forget();
  privateParent_.clear();
}

RezLoadResult RezLibrary::load(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (library_.isLoaded()) return kRezLoaded;
  if (!isRegularFile(path)) return kRezMissing;
  // The parent folder survives a failed attempt and is used again by the next one; only the copy
  // object is new each time.
  if (privateParent_.empty()) {
    privateParent_ = makePrivateParent();
    if (!privateParent_.empty()) privateParentLeftover_.adopt(privateParent_);
  }
  if (privateParent_.empty()) return kRezCopyFailed;

  copy_ = std::make_unique<zevozo::VerifiedComponentCopy>();
  const int checked = copy_->init(path, privateParent_);
  // Taken before the switch because the failure cases destroy copy_, and callers still log the
  // chain after kRezNotMaker.
  caNameChain_ = copy_->caNameChain();
  switch (checked) {
    case zevozo::kVerifiedCopyOk:
      break;
    case zevozo::kVerifiedCopyVerificationFailed:
      copy_.reset();
      return kRezNoAuthority;
    case zevozo::kVerifiedCopyNotMaker:
      copy_.reset();
      return kRezNotMaker;
    default:
      copy_.reset();
      return kRezCopyFailed;
  }
  if (!library_.load(copy_->path())) {
    copy_.reset();
    return kRezLoadFailed;
  }
  loadedPath_ = copy_->path();
  return kRezLoaded;
}

bool RezLibrary::isLoaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return library_.isLoaded();
}

std::string RezLibrary::loadedPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return library_.isLoaded() ? loadedPath_ : std::string();
}

std::string RezLibrary::copyFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return privateParent_;
}

std::string RezLibrary::caNameChain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return caNameChain_;
}

RezEntryPoints RezLibrary::entryPoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RezEntryPoints e;
  e.startWorkflow =
      reinterpret_cast<rez_startWorkflow_fn>(library_.getSymbol(REZ_SYMBOL_START_WORKFLOW));
  e.startWorkflowWithData = reinterpret_cast<rez_startWorkflowWithData_fn>(
      library_.getSymbol(REZ_SYMBOL_START_WORKFLOW_WITH_DATA));
  e.getInstallStatus =
      reinterpret_cast<rez_getInstallStatus_fn>(library_.getSymbol(REZ_SYMBOL_GET_INSTALL_STATUS));
  e.freeString = reinterpret_cast<rez_freeString_fn>(library_.getSymbol(REZ_SYMBOL_FREE_STRING));
  return e;
}

bool RezLibrary::unload() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool closed = library_.unload();
  if (closed) loadedPath_.clear();
  return closed;
}

}  // namespace zzapp
