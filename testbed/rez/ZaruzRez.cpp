// The stand-in product-install library "ZaruzREZ.dylib" (an ELF shared object
// under the name the installer loads): the entry points of app/rez_abi.h and
// nothing else (exports.map). See README.md for its behaviour and files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#pragma GCC visibility push(default)
#include "app/rez_abi.h"
#pragma GCC visibility pop

#include "testbed/rez/RezLocations.h"
#include "testbed/rez/RezMachineInstaller.h"
#include "testbed/rez/RezScenario.h"
#include "testbed/rez/RezStatusText.h"
#include "testbed/rez/RezWorkflowRun.h"

#ifndef ZZ_STAND_IN_REZ_VERSION
#error "the build sets ZZ_STAND_IN_REZ_VERSION"
#endif

// The library's version, read by the installer without loading it.
__attribute__((section("__info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.zaruz.rez</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>ZaruzREZ</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>" ZZ_STAND_IN_REZ_VERSION
    "</string>\n"
    "</dict>\n</plist>\n";

namespace {

using zzrez::RezLocations;

const uint32_t kRefMagic = 0x5a52455au;  // "ZREZ"

// What the opaque reference points to. packagesXml owns the text handed out by
// rez_getInstalledPackagesInfo, so that pointer lasts only until the next such call on the same
// reference or its release.
struct LibraryRef {
  uint32_t magic = kRefMagic;
  std::string utilities;
  std::string packagesXml;
};

std::mutex gStatusMutex;
std::string gStatusText;  // of the last workflow call; "" before the first
std::atomic<bool> gRunning{false};

// Tells tests that the library was loaded (its constructors ran): a line
// "<pid> <library path>" appended to <root>/tmp/zz-rez-loaded.marker. Nothing
// without a private root.
__attribute__((constructor)) void markLoaded() {
  const std::string root = RezLocations::privateRoot();
  if (root.empty()) return;
  const std::string tmp = root + "/tmp";
  // The umask can strip bits from mkdir's mode, so chmod restores them, but only on a folder this
  // call created.
  if (::mkdir(tmp.c_str(), 01777) == 0) ::chmod(tmp.c_str(), 01777);
  const std::string marker = tmp + "/zz-rez-loaded.marker";
  // O_NOFOLLOW makes the open fail on a symbolic link; O_APPEND puts the single write below at the
  // current end of the file, so lines from several processes do not overwrite each other.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[4200];
  int n = std::snprintf(line, sizeof line, "%ld %s\n", static_cast<long>(::getpid()),
                        RezLocations::ownPath().c_str());
  if (n > 0) {
    // snprintf returns the length the whole line would need. A line of 5000 bytes is therefore cut
    // to the 4199 stored, without its line feed.
    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    ssize_t ignored = ::write(fd, line, length);
    (void)ignored;
  }
  ::close(fd);
}

void storeStatus(const std::string& xml) {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  gStatusText = xml;
}

// Runs one workflow to its end before returning: picks a scenario, runs it on a worker thread and
// stores the status text. Calls refused for bad arguments or because one is running leave the
// stored text alone.
int32_t startWorkflow(REZWorkflowParams* params, const char* dataXml) {
  if (!params || !params->statusCallback) return REZ_STATUS_INVALID_ARGUMENTS;
  bool expected = false;
  // Swaps false for true in one atomic step, so of two calls at once one gets in; a call made from
  // inside the callback is turned away too.
  if (!gRunning.compare_exchange_strong(expected, true)) return REZ_STATUS_ZARUZ_INSTALLER_RUNNING;

  int32_t result = REZ_STATUS_ERROR;
  try {
    zzrez::RezScenario scenario;
    std::string problem;
    bool bad = false;
    // The first candidate that is not missing decides, even a bad one; if none exists the
    // default-constructed scenario is used.
    for (const std::string& candidate : RezLocations::scenarioCandidates(dataXml ? dataXml : "")) {
      zzrez::RezScenario::LoadResult r = zzrez::RezScenario::load(candidate, &scenario, &problem);
      if (r == zzrez::RezScenario::kMissing) continue;
      bad = r == zzrez::RezScenario::kBad;
      break;
    }
    if (bad) {
      // A broken scenario is a broken test set-up: say so where a person looks.
      std::fprintf(stderr, "ZaruzREZ stand-in: bad scenario %s\n", problem.c_str());
      storeStatus(zzrez::RezStatusText::statusXml(
          {{"result", std::to_string(REZ_STATUS_ERROR)}, {"scenarioError", problem}}));
    } else {
      zzrez::RezWorkflowRun run(*params, scenario, RezLocations::privateRoot(),
                                RezLocations::ownPath());
      // The installer expects the callback on threads of the library's own.
      try {
        // Locals can be captured by reference because join comes before they go out of scope. The
        // inner catch is needed: an exception leaving a thread's function calls std::terminate.
        std::thread worker([&run, &result] {
          try {
            result = run.run();
          } catch (...) {
            result = REZ_STATUS_ERROR;
          }
        });
        worker.join();
      } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be started; the workflow then runs on
        // the caller's thread.
        result = run.run();
      }
      storeStatus(zzrez::RezStatusText::statusXml(run.statusParams()));
    }
  } catch (...) {
    result = REZ_STATUS_ERROR;
  }
  // Also reached after an exception, since otherwise each later call would be refused as already
  // running.
  gRunning = false;
  return result;
}

}  // namespace

extern "C" {

int32_t rez_createLibraryRef(void** outRef, const char* utilitiesFolder) {
  if (!outRef || !utilitiesFolder) return REZ_STATUS_INVALID_ARGUMENTS;
  LibraryRef* ref = new (std::nothrow) LibraryRef;
  if (!ref) return REZ_STATUS_ERROR;
  try {
    ref->utilities = utilitiesFolder;
  } catch (...) {
    delete ref;
    return REZ_STATUS_ERROR;
  }
  *outRef = ref;
  return REZ_STATUS_SUCCESS;
}

int32_t rez_getInstalledPackagesInfo(void* ref, char** outXml) {
  LibraryRef* r = static_cast<LibraryRef*>(ref);
  if (!r || r->magic != kRefMagic) return REZ_STATUS_INVALID_LIBRARY_REF;
  if (!outXml) return REZ_STATUS_INVALID_ARGUMENTS;
  try {
    r->packagesXml = zzrez::RezStatusText::installedPackagesXml(
        zzrez::RezMachineInstaller::installedDesktopAppVersion(r->utilities));
  } catch (...) {
    return REZ_STATUS_ERROR;
  }
  *outXml = r->packagesXml.data();
  return REZ_STATUS_SUCCESS;
}

void rez_freeLibraryRef(void** ref) {
  // Null is accepted at both levels, and the caller's variable is reset, so a second call with it
  // does nothing.
  if (!ref || !*ref) return;
  LibraryRef* r = static_cast<LibraryRef*>(*ref);
  r->magic = 0;
  delete r;
  *ref = nullptr;
}

int32_t rez_startWorkflow(REZWorkflowParams* params, void** /*outValue*/) {
  return startWorkflow(params, nullptr);
}

int32_t rez_startWorkflowWithData(REZWorkflowParams* params, const char* dataXml,
                                  void** /*outValue*/) {
  return startWorkflow(params, dataXml);
}

// Hands out a malloc copy including the terminator, taken under the lock, so a later workflow
// cannot change it. The caller owns it and gives it back through rez_freeString. Before the first
// stored status the call returns an error.
int32_t rez_getInstallStatus(char** outText) {
  if (!outText) return REZ_STATUS_INVALID_ARGUMENTS;
  std::lock_guard<std::mutex> lock(gStatusMutex);
  if (gStatusText.empty()) return REZ_STATUS_ERROR;
  char* copy = static_cast<char*>(std::malloc(gStatusText.size() + 1));
  if (!copy) return REZ_STATUS_ERROR;
  std::memcpy(copy, gStatusText.c_str(), gStatusText.size() + 1);
  *outText = copy;
  return REZ_STATUS_SUCCESS;
}

int32_t rez_freeString(char** text) {
  if (!text) return REZ_STATUS_INVALID_ARGUMENTS;
  // free accepts null, so an already released variable also succeeds.
  std::free(*text);
  *text = nullptr;
  return REZ_STATUS_SUCCESS;
}

}  // extern "C"
