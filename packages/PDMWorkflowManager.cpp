/*
 * Carries out one step of the package workflow per call, for the state number it is given.
 * Download states set up, prepare, run and then poll the instance's one FileDownloader over
 * several calls; parsing, checking and action states work on what earlier states left in the
 * instance. A step that is done goes through completeState, which derives the paths and URLs that
 * later states need and moves the position on. A step that fails or has to wait leaves the
 * position alone, and failures are recorded through setError or reportEngineError.
 */
#include "packages/PDMWorkflowManager.h"

#include <cmath>

#include "core/CryptUtils.h"
#include "core/FileUtils.h"
#include "core/XMLParser.h"
#include "download/DownloadSettings.h"
#include "packages/PDMInstance.h"
#include "packages/PDMLogger.h"

namespace zzpackages {

namespace {

constexpr const char* kPDMWorkflowManagerTag = "PackageDownloadManager";

// Works on a copy because appendPathComponent changes its first argument in place.
std::string joined(const std::string& folder, const std::string& name) {
  std::string path = folder;
  FileUtils::appendPathComponent(path, name);
  return path;
}

// Text without a slash comes back whole, and text ending in a slash gives an empty name.
std::string lastComponent(const std::string& url) {
  const size_t slash = url.find_last_of('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Only the last extension goes: "a/b.tar.gz" gives "b.tar", and a name without a dot stays as it
// is.
std::string withoutExtension(const std::string& path) {
  std::string name = lastComponent(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

void PDMWorkflowManager::runState(int32_t state, PDMInstance* instance, uint32_t /*index*/) {
  // Repeated calls for the same state keep the flag, so a running download is polled and not set
  // up again at each step.
  if (state != currentState_) downloadSetUp_ = false;
  currentState_ = state;
  instance_ = instance;
  switch (state) {
    case DOWNLOAD_ASSET_MANIFEST:
    case DOWNLOAD_ASSET_VALIDATION:
    case DOWNLOAD_ASSET:
      runDownloadState(instance);
      break;
    case PARSE_ASSET_MANIFEST:
      if (readManifest(instance)) {
        completeState(instance);
      } else {
        instance->setError({PDM_ERROR_MANIFEST_OR_VALIDATION, false, "", ""}, false);
      }
      break;
    case PARSE_ASSET_VALIDATION:
      if (readValidation(instance)) {
        completeState(instance);
        // Logged after completeState, because that call is what fills in assetFileName_.
        PDMLog(zevozo::kLogTrace, "", "Download Start %s",
               withoutExtension(instance->assetFileName_).c_str());
      } else {
        instance->setError({PDM_ERROR_MANIFEST_OR_VALIDATION, false, "", ""}, false);
      }
      break;
    case CHECK_ASSET_DOWNLOADED:
      checkAssetDownloaded(instance);
      break;
    case START_OVERLAPPED_EXTRACTION:
      // With no extraction set the state simply completes, and WAIT_OVERLAPPED_EXTRACTION later
      // does the same.
      if (instance->extraction_) {
        ExtractionParameters parameters;
        parameters.assetSize = instance->asset_ ? instance->asset_->getAssetSize() : 0;
        if (instance->validator_) parameters.segmentSize = instance->validator_->getSegmentSize();
        parameters.extractionFolder = instance->initData_.extractionFolder;
        parameters.unzipEntryMode = instance->initData_.unzipEntryMode;
        // Ends the manager thread's pause, so the waiting state sees the end of the extraction
        // without sitting out the rest of the pause. The callback holds a bare pointer, so the
        // instance must outlive the extraction's use of it.
        parameters.onEnd = [instance] { instance->wakeManager(); };
        instance->extraction_->setup(instance->assetUrl_, instance->workingFolder_,
                                     instance->assetFileName_, parameters);
        instance->extraction_->start();
        // The download state will be skipped for a file that is already valid, so no segment would
        // ever be reported as written; the extraction is told here that all of them are there.
        if (instance->assetAlreadyValid_) instance->extraction_->markAllSegmentsWritten();
      }
      completeState(instance);
      break;
    case WAIT_OVERLAPPED_EXTRACTION: {
      IOverlappedExtraction* extraction = instance->extraction_.get();
      // A missing extraction counts as failed, which ends the wait below instead of polling for
      // something that never runs.
      const int32_t extractionState =
          extraction ? extraction->state() : IOverlappedExtraction::kFailed;
      // The figure is copied on the last step too: the client's last status
      // shows every byte the extraction wrote.
      if (extraction) {
        std::lock_guard<std::mutex> lock(instance->recordLock_);
        instance->status_.extractedBytes = extraction->extractedBytes();
      }
      // Failure ends the wait as well and records no error here. In any other state the position
      // stays, and the next step looks again.
      if (extractionState == IOverlappedExtraction::kCompleted ||
          extractionState == IOverlappedExtraction::kFailed) {
        completeState(instance);
      }
      break;
    }
    case VALIDATE_ASSET_SIGNATURE:
      if (instance->validateAssetSignature()) {
        completeState(instance);
      } else {
        instance->setError({PDM_ERROR_SIGNATURE, false, "", ""}, false);
      }
      break;
    case EXECUTE_ASSET_ACTIONS:
      executeActions(instance);
      break;
    case END:
      completeState(instance);
      break;
    default:
      PDMLog(zevozo::kLogWarn, kPDMWorkflowManagerTag,
             "Unknown state %d received by PDM workflow Manager", state);
      break;
  }
}

// Points the shared downloader at the file of currentState_. It runs once per stay in a download
// state, guarded by downloadSetUp_, and must come before driveDownload, which prepares whatever
// was set up last.
void PDMWorkflowManager::setUpDownload(PDMInstance* instance) {
  FileDownloader& downloader = instance->fileDownloader_;
  // A download that ended in an error before a restart starts afresh.
  if (downloader.state() == FD_STATE_RETRYABLE_ERROR ||
      downloader.state() == FD_STATE_FATAL_ERROR) {
    downloader.close();
  }
  // A local copy: the single stream forced on the two small XML files must not carry over to the
  // asset download, which follows the client's own preference.
  zevado::DLEPreference preference = instance->initData_.preference;
  switch (currentState_) {
    case DOWNLOAD_ASSET_MANIFEST:
      downloader.setValidator(nullptr);
      downloader.setup(instance->manifestUrl_, instance->workingFolder_, "manifest.xml", "");
      preference.singleStream = true;
      downloader.setPreference(preference);
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      // The validator describes the asset's segments, so it must not be applied to this file.
      downloader.setValidator(nullptr);
      downloader.setup(instance->validationUrl_, instance->workingFolder_, "validation.xml", "");
      preference.singleStream = true;
      preference.tailSegmentsFirst = false;
      if (instance->initData_.sendUserAgent)
        preference.extraHeaders["User-Agent"] = buildPdmUserAgent();
      downloader.setPreference(preference);
      break;
    case DOWNLOAD_ASSET:
      downloader.setup(instance->assetUrl_, instance->workingFolder_, instance->assetFileName_,
                       instance->headUrl_);
      downloader.setPreference(preference);
      // The downloader gets a bare pointer while the instance keeps ownership; readValidation
      // therefore detaches it before replacing the validator. It is null in mode 1, whose table
      // has no validation states.
      downloader.setValidator(instance->validator_.get());
      // With a single stream the size is given in advance: the manifest's figure when there is an
      // asset, otherwise the client's expectedFileSize, where 0 means that no size was given.
      if (preference.singleStream) {
        if (instance->asset_) {
          downloader.setTotalSize(instance->asset_->getAssetSize());
        } else if (instance->initData_.expectedFileSize != 0) {
          downloader.setTotalSize(instance->initData_.expectedFileSize);
        }
      }
      break;
    default:
      break;
  }
  downloadSetUp_ = true;
}

// Makes one move of the current download per call and returns without waiting for the transfer to
// end. The state completes in the call that finds the downloader complete.
void PDMWorkflowManager::runDownloadState(PDMInstance* instance) {
  if (currentState_ == DOWNLOAD_ASSET && instance->assetAlreadyValid_) {
    // Mode 3 with the asset already there: only the download is skipped.
    completeState(instance);
    return;
  }
  FileDownloader& downloader = instance->fileDownloader_;
  if (instance->workingFolder_.empty()) {
    // Without its folder a download would land in the process's current folder.
    PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag, "No operation location to download into");
    PDMErrorInfo error{PDM_ERROR_LOCAL_FILE, false, "", ""};
    // -80 is one of the local file errors that foldEngineErrorType turns into -190, so the chain
    // agrees with the code set above.
    zevozo::AddErrorCodeToChain("G", -80, error.errorChain);
    instance->setError(error, false);
    return;
  }
  if (!downloadSetUp_) setUpDownload(instance);
  if (!driveDownload(instance, downloader)) {
    instance->reportEngineError(instance->downloadUrlOf(currentState_));
    return;
  }
  // The state is read again after the move, so a download that is complete by now ends the
  // workflow state in this same call.
  if (downloader.state() == FD_STATE_COMPLETE) completeState(instance);
}

// Chooses the next move from the downloader's own state: prepare until it is ready, then run, then
// only report progress. A new download thus needs one call for prepare and another for run. False
// means that the move failed or the download had ended in an error, and the caller then reports
// the engine's error.
bool PDMWorkflowManager::driveDownload(PDMInstance* instance, FileDownloader& downloader) {
  switch (downloader.state()) {
    case FD_STATE_NONE:
    case FD_STATE_CREATED:
    case FD_STATE_INITIALISED:
      return downloader.prepare();
    case FD_STATE_READY:
      return downloader.run();
    case FD_STATE_RUNNING: {
      // Passed without commit, as an interim figure; completeState commits 100 when the download
      // is done.
      instance->reportProgress(currentState_, static_cast<int32_t>(downloader.getPercent()), false);
      // The extraction works alongside the download here, so its byte count is refreshed with the
      // progress, under the lock that client reads of the status take.
      if (currentState_ == DOWNLOAD_ASSET && downloader.preference().tailSegmentsFirst &&
          instance->extraction_) {
        std::lock_guard<std::mutex> lock(instance->recordLock_);
        instance->status_.extractedBytes = instance->extraction_->extractedBytes();
      }
      return true;
    }
    // Counts as success, so the position stays put and later calls look again until the download
    // is resumed.
    case FD_STATE_PAUSED:
      return true;
    case FD_STATE_RETRYABLE_ERROR:
    case FD_STATE_FATAL_ERROR:
      PDMLog(zevozo::kLogWarn, kPDMWorkflowManagerTag, "Manifest file could not be downloaded");
      return false;
    case FD_STATE_COMPLETE:
      PDMLog(zevozo::kLogTrace, "", "Download Complete for the file");
      return true;
    default:
      return true;
  }
}

// Modes 2 and 3 parse the manifest text held in the instance; otherwise the file is read from
// manifestPath_, which completeState set when the manifest download finished. A missing version,
// an empty asset list or an asset that cannot be created makes the whole manifest fail.
bool PDMWorkflowManager::readManifest(PDMInstance* instance) {
  zevozo::XMLParser xml;
  const bool fromText = instance->initData_.mode == PDM_MODE_PACKAGE_FROM_XML ||
                        instance->initData_.mode == PDM_MODE_PACKAGE_OVERLAPPED;
  if (fromText ? !xml.initWithXMLString(instance->manifestXml_)
               : !xml.initWithXMLPath(instance->manifestPath_)) {
    if (fromText) {
      PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag,
             "Could not init xml parser with download manifest XML at %s",
             instance->manifestXml_.c_str());
    } else {
      PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag,
             "Could not init xml parser with download manifest file at %s",
             instance->manifestPath_.c_str());
    }
    return false;
  }
  if (!xml.stringValueForXQuery("//manifest/version", instance->manifestVersion_)) {
    PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag, "Could not find manifest version");
    return false;
  }
  int count = 0;
  zevozo::CDNodeList list = xml.getNodeListForXQuery("//manifest/asset_list/asset", &count);
  if (!list || count <= 0) {
    PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag,
           "Could not find the asset info in manifest file");
    return false;
  }
  // Each asset replaces the one before, so with three entries the third is left in asset_ and its
  // size in the status. One unsupported entry fails the manifest even when earlier ones were
  // accepted.
  for (int i = 0; i < count; ++i) {
    std::string assetXml;
    std::unique_ptr<AssetBase> asset;
    if (xml.getNodeXMLStringOfNode(xml.getNodeAtIndexFromNodeList(list, i), assetXml)) {
      asset = instance->assetFactory_.createAsset(assetXml, instance->initData_.assetBaseUrl);
    }
    if (!asset) {
      PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag, "This asset type is not supported");
      return false;
    }
    instance->asset_ = std::move(asset);
    std::lock_guard<std::mutex> lock(instance->recordLock_);
    instance->status_.assetSize = instance->asset_->getAssetSize();
  }
  return true;
}

bool PDMWorkflowManager::readValidation(PDMInstance* instance) {
  // The downloader may still point at the old validator, which the next assignment destroys.
  instance->fileDownloader_.setValidator(nullptr);
  instance->validator_ = instance->validatorFactory_.createFromPath(instance->validationPath_);
  if (!instance->validator_) {
    PDMLog(zevozo::kLogWarn, kPDMWorkflowManagerTag,
           "Validation data for asset sequence number %u could not be initialized",
           static_cast<unsigned>(instance->asset_ ? instance->asset_->getSequenceNumber() : 0));
    return false;
  }
  // The manifest and the validation data must give the same asset size, otherwise the segments
  // would describe a different file.
  if (!instance->asset_ ||
      instance->validator_->getAssetSize() != instance->asset_->getAssetSize()) {
    PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag,
           "The size of asset does not match with the size in the validator");
    return false;
  }
  // Segments the engine would not use as they are could never validate.
  const uint32_t segmentSize = instance->validator_->getSegmentSize();
  // Both limits are themselves allowed.
  if (segmentSize < zevado::kMinSegmentSize || segmentSize > zevado::kMaxSegmentSize) {
    PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag,
           "The segment size %u of the validation data is outside %llu..%llu", segmentSize,
           static_cast<unsigned long long>(zevado::kMinSegmentSize),
           static_cast<unsigned long long>(zevado::kMaxSegmentSize));
    return false;
  }
  // Has to happen before completeState, which takes the file name from this URL. A relative path
  // such as "data/a.bin" gets the base put in front unchanged, with no slash added; "https" passes
  // the four-letter test too.
  if (instance->assetUrl_.compare(0, 4, "http") != 0) {
    instance->assetUrl_ = instance->manifestBaseUrl_ + instance->assetUrl_;
  }
  return true;
}

void PDMWorkflowManager::checkAssetDownloaded(PDMInstance* instance) {
  const std::string path = joined(instance->workingFolder_, instance->assetFileName_);
  if (instance->validator_ && instance->validator_->isAssetValid(path)) {
    PDMLog(zevozo::kLogInfo, "", "Asset is already downloaded and validated at '%s'", path.c_str());
    if (instance->initData_.mode == PDM_MODE_PACKAGE_OVERLAPPED) {
      // The extraction still has to run over the file; only the download goes.
      instance->assetAlreadyValid_ = true;
      completeState(instance);
      return;
    }
    // The second completion is the download's own, which commits its progress.
    completeState(instance);
    completeState(instance);
    return;
  }
  // Whatever did not validate is removed, because the download that follows writes to the same
  // path.
  FileUtils::deleteFile(path);
  completeState(instance);
}

void PDMWorkflowManager::executeActions(PDMInstance* instance) {
  if (!instance->asset_) {
    PDMLog(zevozo::kLogError, kPDMWorkflowManagerTag, "asset parameter is null.");
    return;
  }
  const std::string name = withoutExtension(instance->asset_->getLocalFilePath());
  PDMLog(zevozo::kLogTrace, "", "Download END %s", name.c_str());
  PDMLog(zevozo::kLogTrace, "", "Extraction Start %s", name.c_str());
  int32_t kind = ACTION_KIND_NONE;
  const void* result = nullptr;
  const int32_t r = instance->asset_->executeActions(kind, result);
  if (r == ACTION_FAILED) {
    // A failure that leaves the kind at its starting value gives -201; with a kind set it gives
    // -230. Neither is offered to the user for retry.
    instance->setError({kind == ACTION_KIND_NONE ? PDM_ERROR_ACTION_WITHOUT_KIND
                                                 : PDM_ERROR_EXTRACTION,
                        false, "", ""},
                       false);
    return;
  }
  // The position stays, so the next step calls the asset's executeActions again until it reports
  // an end.
  if (r == ACTION_PENDING) return;
  completeState(instance);
  PDMLog(zevozo::kLogTrace, "", "Extraction End %s", name.c_str());
}

// Finishes the state at the instance's position, not the one passed to runState, which is what
// lets checkAssetDownloaded complete two states in a row. Past the end of the table it does
// nothing; otherwise it moves on by exactly one entry, so call it only when the state's work is
// done.
void PDMWorkflowManager::completeState(PDMInstance* instance) {
  int32_t state = 0;
  if (instance->position_.currentState(instance->generator_, state) != 0) return;
  switch (state) {
    case DOWNLOAD_ASSET_MANIFEST:
      // Must match the folder and file name given in setUpDownload, since readManifest opens this
      // path.
      instance->manifestPath_ = joined(instance->workingFolder_, "manifest.xml");
      // One downloader serves all download states; left complete, it would make the next one look
      // finished before it began.
      instance->fileDownloader_.close();
      instance->reportProgress(DOWNLOAD_ASSET_MANIFEST, 100, true);
      PDMLog(zevozo::kLogTrace, "", "DOWNLOAD_ASSET_MANIFEST done");
      break;
    case PARSE_ASSET_MANIFEST:
      if (instance->asset_) {
        instance->validationUrl_ = instance->asset_->getValidationUrl();
        // May still be relative here; readValidation adds the base later, while the validation URL
        // is needed by the very next state.
        instance->assetUrl_ = instance->asset_->getAssetPath();
        // A relative validation URL resolves against the manifest's base, as the asset's does.
        if (instance->validationUrl_.compare(0, 4, "http") != 0) {
          instance->validationUrl_ = instance->manifestBaseUrl_ + instance->validationUrl_;
        }
      }
      PDMLog(zevozo::kLogTrace, "", "Pasring manifest state done");
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      instance->validationPath_ = joined(instance->workingFolder_, "validation.xml");
      instance->fileDownloader_.close();
      instance->reportProgress(DOWNLOAD_ASSET_VALIDATION, 100, true);
      PDMLog(zevozo::kLogTrace, "", "DOWNLOAD_ASSET_VALIDATION state done");
      break;
    case PARSE_ASSET_VALIDATION:
      // The client's file name wins over the last part of the asset URL. This name is used for the
      // download, the check for an existing file and the extraction.
      instance->assetFileName_ = instance->initData_.targetFileName.empty()
                                     ? lastComponent(instance->assetUrl_)
                                     : instance->initData_.targetFileName;
      instance->assetPath_ = joined(instance->workingFolder_, instance->assetFileName_);
      // Gives the asset its local file and the operation folder before its actions run.
      if (instance->asset_)
        instance->asset_->setPaths(instance->assetPath_, instance->initData_.operationUrl);
      PDMLog(zevozo::kLogTrace, "", "validation parsing done done");
      break;
    case START_OVERLAPPED_EXTRACTION:
      PDMLog(zevozo::kLogTrace, "", "asset overlapped extraction started");
      break;
    case DOWNLOAD_ASSET:
      instance->fileDownloader_.close();
      // Also reached when the download was skipped for a file that was already valid, so the
      // extraction hears of the end in both cases.
      if (instance->extraction_) instance->extraction_->downloadComplete();
      instance->reportProgress(DOWNLOAD_ASSET, 100, true);
      PDMLog(zevozo::kLogTrace, "", "Asset download state done");
      break;
    case WAIT_OVERLAPPED_EXTRACTION:
      PDMLog(zevozo::kLogTrace, "", "asset overlapped extraction completed");
      break;
    case VALIDATE_ASSET_SIGNATURE:
      PDMLog(zevozo::kLogTrace, "", "asset signature validation done");
      break;
    case EXECUTE_ASSET_ACTIONS:
      instance->reportProgress(EXECUTE_ASSET_ACTIONS, 100, true);
      PDMLog(zevozo::kLogTrace, "", "asset execution state done");
      break;
    default:
      break;
  }
  // States without a case above, such as CHECK_ASSET_DOWNLOADED and END, only advance. In mode 1,
  // completing END moves the index from 2 to 3, the table's size, and the workflow is at its end.
  instance->position_.advance();
  downloadSetUp_ = false;
}

}  // namespace zzpackages
