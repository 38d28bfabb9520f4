#pragma once
// RezLibrary: the product-install library ("ZaruzREZ.dylib") as the installer
// holds it: a checked private copy, loaded into this process, and its entry
// points.
//
// The library runs inside the elevated child, so the bytes that are loaded
// must be the bytes that were checked. load() therefore copies the chosen
// file (with its "<file>.sig") into a fresh private folder, checks the copy's
// signature and signer there (VerifiedComponentCopy) and loads only that
// copy. The private folder is made with mode 0700 by this process (root in
// the child) inside a fresh 0700 folder of the temporary folder (folder kind
// 18); both go when the object goes.
//
// Contract:
// - load(path): already loaded -> kRezLoaded at once (the library stays loaded
//   until unload). Otherwise one of the results below; on any failure nothing
//   is loaded and no constructor of the library has run. Logs nothing of its
//   own except the copy failures' details (VerifiedComponentCopy, level 50);
//   callers log in their own words with caNameChain() and copyFolder().
// - entryPoints(): the workflow entry points of the loaded library; each may
//   be null when the library lacks it (all null when nothing is loaded).
// - unload(): closes the library; its entry points must no longer be in use
//   (the WorkflowManager calls it after joining every thread). The private
//   copy stays until destruction.
// - Thread-safe: one mutex guards every member; the entry points handed out
//   stay valid until unload.

#include <memory>
#include <mutex>
#include <string>

#include "app/rez_abi.h"
#include "core/NativeLibrary.h"
#include "core/RunLeftoverTree.h"
#include "core/VerifiedComponentCopy.h"

namespace zzapp {

// The entry points the install thread calls.
struct RezEntryPoints {
  rez_startWorkflow_fn startWorkflow = nullptr;
  rez_startWorkflowWithData_fn startWorkflowWithData = nullptr;
  rez_getInstallStatus_fn getInstallStatus = nullptr;
  rez_freeString_fn freeString = nullptr;
};

enum RezLoadResult {
  kRezLoaded = 0,
  kRezMissing = 1,       // nothing (or no regular file) at the path
  kRezCopyFailed = 2,    // the private folder or the copy could not be made
  kRezNoAuthority = 3,   // the signature check failed: no signing authority
  kRezNotMaker = 4,      // signed, but not by the maker
  kRezLoadFailed = 5,    // checked, but the loader refused it
};

class RezLibrary {
 public:
  static const char* const kFileName;  // "ZaruzREZ.dylib"

  RezLibrary() = default;
  ~RezLibrary();
  RezLibrary(const RezLibrary&) = delete;
  RezLibrary& operator=(const RezLibrary&) = delete;

  RezLoadResult load(const std::string& path);
  bool isLoaded() const;
  // The loaded copy; "" when nothing is loaded.
  std::string loadedPath() const;
  // The private folder that receives the copies; "" before load (or when it
  // could not be made).
  std::string copyFolder() const;
  // The signing authorities found by the last check.
  std::string caNameChain() const;
  RezEntryPoints entryPoints() const;
  bool unload();

 private:
  void removePrivateParent();

  mutable std::mutex mutex_;
  std::string privateParent_;
  // A stop by signal before the removal takes the folder away too.
  zevozo::RunLeftoverTree privateParentLeftover_;  // the fresh folder in kind 18 that holds the copy's folder
  // A new one for every attempt (an object that holds a copy refuses another).
  std::unique_ptr<zevozo::VerifiedComponentCopy> copy_;
  zevozo::NativeLibrary library_;
  std::string loadedPath_;
  std::string caNameChain_;
};

}  // namespace zzapp
