#pragma once
// PDMInstance: the package download manager behind one PDMHandle ("PDM
// instance" in its log lines). It downloads one package (manifest, validation
// data, asset) or one file on its own manager thread, one workflow step at a
// time under the instance's step lock (the next at once after a step that moved
// the workflow on, else after at most 100 ms), and keeps the status and error
// records that the client reads.
//
// Locks: the step lock is held by init, start, cancel and for the whole of each
// workflow step; the status and error records have a lock of their own, so a
// client copying them never waits for a step and never sees a record half
// written. Listener calls run on the manager thread inside a step.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/RunLeftoverTree.h"
#include "core/ThreadHelper.h"
#include "packages/AssetBase.h"
#include "packages/AssetFactory.h"
#include "packages/FileDownloader.h"
#include "packages/IOverlappedExtraction.h"
#include "packages/PDMTypes.h"
#include "packages/PDMWorkflowGenerator.h"
#include "packages/ValidatorBase.h"
#include "packages/ValidatorFactory.h"

namespace zzpackages {

class PDMWorkflowManager;

// "Zadarizizo/5.4.0.534/Mac-<major>.<minor>" of the running system.
std::string buildPdmUserAgent();

// The PDM error code of an engine error type: the local file errors (-100, -90,
// -80, -70) give -190, the listed engine codes pass through, anything else -210.
int32_t foldEngineErrorType(int32_t engineType);

class PDMInstance {
 public:
  PDMInstance();
  ~PDMInstance();
  PDMInstance(const PDMInstance&) = delete;
  PDMInstance& operator=(const PDMInstance&) = delete;

  // 0, or -10 for init data that lacks what its mode needs (nothing copied).
  int32_t init(const PDMInitData& data);
  // 0 running; -40 not initialised; 30 running or paused already; -1 no thread.
  int32_t start();
  // 0, or -40 when not initialised.
  int32_t cancel();
  // 0 pause, 1 resume, 2 stop (PDMClientAction), under the step lock.
  void handleClientAction(int32_t action);
  // Stops everything, joins the manager thread, removes a mode-0 working folder.
  void close();

  void getStatus(PDMStatus& out) const;
  void getError(PDMErrorInfo& out) const;

  const PDMInitData& initData() const { return initData_; }
  // The overlapped extraction of mode 3 (owned); none by default.
  void setOverlappedExtraction(std::unique_ptr<IOverlappedExtraction> extraction);
  const std::string& workingFolder() const { return workingFolder_; }
  // Downloads go through this engine instead of the real one (tests).
  void setEngineFactory(FileDownloader::EngineFactory factory);

 private:
  friend class PDMWorkflowManager;

  void applyClientAction(int32_t action);
  void setError(PDMErrorInfo error, bool withExtendedCode);
  void reportEngineError(const std::string& url);
  std::string downloadUrlOf(int32_t state) const;
  void reportProgress(int32_t state, int32_t percent, bool commit);
  void notifyIntercept(int32_t event);
  void prepareOperationLocation();
  void managerThreadProc();
  // Ends the manager thread's pause at once (any thread; never blocks).
  void wakeManager();
  bool validateAssetSignature();
  void setState(int32_t state);
  int32_t state() const { return state_; }

  int32_t committedProgress_ = 0;
  bool initialised_ = false;
  mutable std::mutex recordLock_;  // status_ and error_
  PDMStatus status_;
  int64_t extendedEngineCode_ = 0;
  PDMErrorInfo error_;
  PDMInitData initData_;

  // Working data of the workflow.
  std::string manifestBaseUrl_;
  std::string workingFolder_;
  std::string manifestUrl_;
  std::string manifestVersion_;
  std::string manifestPath_;
  std::string manifestXml_;
  std::string validationUrl_;
  std::string validationPath_;
  std::string assetUrl_;
  std::string headUrl_;
  std::string assetFileName_;
  std::string assetPath_;
  bool ownsWorkingFolder_ = false;
  // The owned working folder (a package's download) goes with a stop by
  // signal too.
  zevozo::RunLeftoverTree workingFolderLeftover_;
  bool assetAlreadyValid_ = false;

  AssetFactory assetFactory_;
  ValidatorFactory validatorFactory_;
  std::unique_ptr<ValidatorBase> validator_;
  std::unique_ptr<AssetBase> asset_;
  PDMWorkflowGenerator generator_;
  zevozo::ThreadHelper managerThread_;  // joinable
  PDMWorkflowPosition position_;
  std::unique_ptr<IOverlappedExtraction> extraction_;
  FileDownloader fileDownloader_;
  int32_t state_ = PDM_STATE_NOT_STARTED;
  std::mutex stepLock_;
  std::condition_variable wake_;  // ends the manager thread's pause at once
  std::atomic<bool> wakeRequested_{false};
  bool closed_ = false;
};

}  // namespace zzpackages
