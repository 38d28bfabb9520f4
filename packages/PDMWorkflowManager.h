#pragma once
// PDMWorkflowManager: the handlers of the package workflow's states, run by the
// manager thread one step at a time with the instance's step lock held. Each
// handler is called again on every step until it completes its state or
// reports an error.

#include <cstdint>

#include "packages/PDMWorkflowGenerator.h"

namespace zzpackages {

class FileDownloader;
class PDMInstance;

class WorkflowManagerBase {
 public:
  virtual ~WorkflowManagerBase() = default;
  virtual void runState(int32_t /*state*/, PDMInstance* /*instance*/, uint32_t /*index*/) {}
};

class PDMWorkflowManager : public WorkflowManagerBase {
 public:
  void runState(int32_t state, PDMInstance* instance, uint32_t index) override;
  // The current state's finishing work, then the next table entry.
  void completeState(PDMInstance* instance);
  // One engine step of the current download; false when it failed.
  bool driveDownload(PDMInstance* instance, FileDownloader& downloader);

 private:
  void runDownloadState(PDMInstance* instance);
  void setUpDownload(PDMInstance* instance);
  bool readManifest(PDMInstance* instance);
  bool readValidation(PDMInstance* instance);
  void checkAssetDownloaded(PDMInstance* instance);
  void executeActions(PDMInstance* instance);

  int32_t currentState_ = -1;
  PDMInstance* instance_ = nullptr;
  bool downloadSetUp_ = false;
};

}  // namespace zzpackages
