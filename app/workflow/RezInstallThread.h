#pragma once
// RezInstallThread: one run of the product-install library's install workflow
// (the body of the install thread) and the status callback the library calls
// while it runs.
//
// run() puts the effective user right, calls "rez_startWorkflow" (or, in the
// ESD mode with a --sourcePath= value, "rez_startWorkflowWithData" with
// <data><sourcePath>..</sourcePath></data>), and turns the result into the
// next state:
//   0 and 6  -> POST_RUV_INSTALL_ADMIN (6: zorUpdateAvailable cleared)
//   215, or quitRequested set -> TERMINATE_ZOV with the cancel event
//   anything else (1 when an entry point is missing, details "InvalidREZ")
//            -> FATAL_ERROR_STATE, the result raised as a non-retryable error.
// When the callback itself answered "cancel" to an error the library reported
// (every error in silent and stub runs, non-retryable ones otherwise), that
// error was raised already: the result does not raise another one, the
// record keeps the error (silent and stub runs: its code, which becomes the
// exit code) and the error event goes out instead of the cancel event. A run
// whose error dialog is still up moves on to FATAL_ERROR_STATE, so that the
// dialog's quit ends the run.
//
// Texts handed to the library (the proxy credentials of the params, and those
// the callback writes into a record when it answers "retry" to error 212)
// are copies owned by this object until run() returns: the context's own
// strings may change meanwhile.
//
// Threads: run() on the install thread. The library calls rezStatusCallback on
// threads of its own while run() waits; the callback reaches the object whose
// run() is in progress (one at a time per process) and touches only atomics,
// this object's mutex-guarded copies and the manager's thread-safe
// operations. installCommand is read and changed in one step under the
// status record's lock, so a command the UI stores meanwhile is never lost.
// Log component "WorkflowManager".

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "app/RezLibrary.h"
#include "app/ServiceTypes.h"
#include "app/rez_abi.h"

namespace zzapp {

class WorkflowManager;

class RezInstallThread {
 public:
  static const char* const kInstallEndEvent;  // "VIVO_BOOTSTRAP_INSTALL_END"

  RezInstallThread(WorkflowManager& manager, const RezEntryPoints& entryPoints);
  ~RezInstallThread();
  RezInstallThread(const RezInstallThread&) = delete;
  RezInstallThread& operator=(const RezInstallThread&) = delete;

  // The install thread's body. Returns the library's result.
  int32_t run();

  // The callback handed to the library: forwards to the object whose run()
  // is in progress. -1 for a null record or when no run is in progress.
  static int32_t rezStatusCallback(REZProgressInfo* info);

  // The callback's work for this object (tests call it directly).
  int32_t handleStatus(REZProgressInfo* info);

  // The seconds since the install start (eventName "VIVO_BOOTSTRAP_INSTALL_END")
  // or the download start (any other name), times 1000 with milliseconds;
  // "" when that start is not set or not in the past.
  std::string getElapsedTimeText(const std::string& eventName, bool milliseconds) const;

  // The data text for rez_startWorkflowWithData; "" when it cannot be built,
  // as for a path that is not XML text (see XMLParser.h).
  static std::string buildDataXml(const std::string& sourcePath);

 private:
  struct ProxyCopy {
    std::string user;
    std::string password;
  };

  int32_t callLibrary(ProxyCopy& params);
  void finishCancelled(int32_t result, const std::string& codeName, const std::string& value,
                       const std::string& subcategory);
  void finishFailed(int32_t code, const std::string& codeName, const std::string& value,
                    const std::string& subcategory, bool raise);
  void finishInstalled(int32_t result, const std::string& value, const std::string& subcategory);
  // "rez_getInstallStatus" into params (and codeName); false without a text.
  bool addStatusText(ParamMap& params, std::string& codeName, bool setInstallResult);
  void addTimes(ParamMap& params, const char* product) const;
  std::string progressValue() const;
  // Stores `next` when installCommand still is `expected`.
  void replaceInstallCommand(int32_t expected, int32_t next);
  int32_t handleReport(const REZProgressInfo& info);
  void writeProxyCredentials(REZProgressInfo* info);

  WorkflowManager& manager_;
  RezEntryPoints entry_;
  std::atomic<int64_t> downloadStartTime_{0};
  std::atomic<int64_t> installStartTime_{0};
  // The code of a library error that the callback answered with "cancel".
  std::atomic<int32_t> cancelledError_{0};

  std::mutex proxyMutex_;
  // Credentials written into records; kept until run() returns.
  std::list<ProxyCopy> recordCredentials_;

  static std::atomic<RezInstallThread*> running_;
};

}  // namespace zzapp
