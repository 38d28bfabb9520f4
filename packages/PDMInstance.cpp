/*
 * Runs one package download as a workflow of states, stepped by a manager thread. init stores the
 * request, start builds the workflow, prepares the folder and makes the thread, and each step
 * hands the current state to PDMWorkflowManager, which works on this instance. stepLock_ covers
 * the steps and the client's actions, so these never overlap; recordLock_ covers only the status
 * and error records, so polling does not wait for a step. Ends of downloads and client actions
 * wake the thread through wakeManager. close stops the work, joins the thread and only then
 * releases what the steps use.
 */
#include "packages/PDMInstance.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "core/CryptUtils.h"
#include "core/FileUtils.h"
#include "core/OSFacts.h"
#include "core/StringUtils.h"
#include "download/DLEErrorCode.h"
#include "packages/FileExtractManager.h"
#include "packages/PDMLogger.h"
#include "packages/PDMWorkflowManager.h"
#include "platform/FileTree.h"

namespace zzpackages {

namespace {

constexpr const char* kPDMInstanceTag = "PackageDownloadManager";

// States are single bits, so one call can test for several of them.
bool hasAny(int32_t state, int32_t bits) { return (state & bits) != 0; }

}  // namespace

// Only the major and minor numbers go in: system version 14.2.1 ends the string with "Mac-14.2".
std::string buildPdmUserAgent() {
  zevozo::OSVersion version;
  zevozo::GetCurrentOSVersion(version);
  return "Zadarizizo/5.4.0.534/Mac-" + std::to_string(version.major) + "." +
         std::to_string(version.minor);
}

// Path and file-handling failures fold into one local-file code, the listed types pass through
// unchanged, and the rest become the general engine code. The type before folding is not lost:
// reportEngineError puts it in the error chain under "G".
int32_t foldEngineErrorType(int32_t type) {
  switch (type) {
    case zevado::ERROR_RENAME_FAILED:
    case zevado::ERROR_PATH_TOO_LONG:
    case zevado::ERROR_BAD_PATH_NAME:
    case zevado::ERROR_FILE_HANDLING:
      return PDM_ERROR_LOCAL_FILE;
    case zevado::ERROR_DOWNLOAD_FILE_INVALID:
    case zevado::ERROR_NETWORK_UNAVAILABLE:
    case zevado::ERROR_SERVER_UNRESPONSIVE:
    case zevado::ERROR_OUTPUT_DISK_FULL:
    case zevado::ERROR_WRITE_PERMISSION:
    case zevado::ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED:
    case zevado::ERROR_INVALID_CONFIGURATION:
    case zevado::ERROR_PROXY_AUTHENTICATION_REQUIRED:
    case zevado::ERROR_HTTP_INVALID_URL:
      return type;
    default:
      return PDM_ERROR_ENGINE;
  }
}

// The downloader gets a plain pointer to the extraction, which this instance owns. Whoever
// replaces or destroys the extraction must therefore keep that pointer in mind, as
// setOverlappedExtraction and close do.
PDMInstance::PDMInstance() : extraction_(std::make_unique<FileExtractManager>()) {
  generator_.generateForMode(-1);
  fileDownloader_.setSegmentSink(extraction_.get());
  fileDownloader_.setEndListener([this] { wakeManager(); });
}

// Takes no lock, so it can be called while another thread holds stepLock_. The flag is set before
// the notification, so a manager thread that is not waiting yet still finds it when it next
// checks.
void PDMInstance::wakeManager() {
  wakeRequested_ = true;
  wake_.notify_all();
}

PDMInstance::~PDMInstance() { close(); }

void PDMInstance::setOverlappedExtraction(std::unique_ptr<IOverlappedExtraction> extraction) {
  std::lock_guard<std::mutex> lock(stepLock_);
  extraction_ = std::move(extraction);
  // The assignment above destroyed the former extraction, so the downloader must be pointed at the
  // new one before another segment is reported.
  fileDownloader_.setSegmentSink(extraction_.get());
}

void PDMInstance::setEngineFactory(FileDownloader::EngineFactory factory) {
  std::lock_guard<std::mutex> lock(stepLock_);
  fileDownloader_.setEngineFactory(std::move(factory));
}

// States other than the manifest and validation downloads get the asset's URL.
std::string PDMInstance::downloadUrlOf(int32_t state) const {
  if (state == DOWNLOAD_ASSET_MANIFEST) return manifestUrl_;
  if (state == DOWNLOAD_ASSET_VALIDATION) return validationUrl_;
  return assetUrl_;
}

// state_ is what the workflow itself tests; the copy in status_ is what clients read under
// recordLock_. Changing the state anywhere but here would let the two drift apart.
void PDMInstance::setState(int32_t state) {
  state_ = state;
  std::lock_guard<std::mutex> lock(recordLock_);
  status_.state = state;
}

void PDMInstance::getStatus(PDMStatus& out) const {
  std::lock_guard<std::mutex> lock(recordLock_);
  out = status_;
}

void PDMInstance::getError(PDMErrorInfo& out) const {
  std::lock_guard<std::mutex> lock(recordLock_);
  out = error_;
}

// Only checks and stores the request; nothing touches the disk or the network until start. The
// modes that take the manifest as XML may leave the initiator URL empty but must bring the XML in
// initiatorData. When several fields are wrong, the first failing test picks the logged message.
int32_t PDMInstance::init(const PDMInitData& data) {
  std::lock_guard<std::mutex> lock(stepLock_);
  const bool packageFromXml =
      data.mode == PDM_MODE_PACKAGE_FROM_XML || data.mode == PDM_MODE_PACKAGE_OVERLAPPED;
  const char* problem = nullptr;
  if (data.initiatorUrl.empty() && !packageFromXml) {
    problem = "Failed to Init PDM instance as the initiator URL is empty";
  } else if (data.operationUrl.empty()) {
    problem = "Failed to Init PDM instance as the operation URL is empty";
  } else if (packageFromXml && data.initiatorData.empty()) {
    problem = "Failed to Init PDM instance as the initiator data is empty";
  }
  if (problem) {
    PDMLog(zevozo::kLogError, kPDMInstanceTag, "%s", problem);
    return -10;
  }
  initData_ = data;
  initialised_ = true;
  return 0;
}

int32_t PDMInstance::start() {
  std::lock_guard<std::mutex> lock(stepLock_);
  if (!initialised_) return -40;
  // Paused and retryable-error states count as still running: those are left through a client
  // action, not through a second start.
  if (state_ != PDM_STATE_FATAL_ERROR && state_ != PDM_STATE_NOT_STARTED &&
      state_ != PDM_STATE_FINISHED) {
    PDMLog(zevozo::kLogWarn, kPDMInstanceTag, "PDM is either running already or closed");
    return 30;
  }
  if (!generator_.generate(this)) {
    PDMLog(zevozo::kLogError, kPDMInstanceTag, "Failed to generate workflow");
    return -1;
  }
  prepareOperationLocation();
  // A thread of an earlier run has ended by now (it leaves at 4, 8 and 32).
  if (managerThread_.hasThread()) managerThread_.joinThread();
  // The state must be running before the thread first looks at it, because the loop leaves at the
  // not-started and finished states this call may have begun from. The lock held here also keeps
  // the thread from taking a step until start returns.
  setState(PDM_STATE_RUNNING);
  if (!managerThread_.createThread(
          [](void* self) { static_cast<PDMInstance*>(self)->managerThreadProc(); }, this)) {
    PDMLog(zevozo::kLogError, kPDMInstanceTag, "Could not make manager thread");
    PDMLog(zevozo::kLogError, kPDMInstanceTag, "Failed to run the thread for the workflow");
    setState(PDM_STATE_NOT_STARTED);
    return -1;
  }
  return 0;
}

int32_t PDMInstance::cancel() {
  {
    std::lock_guard<std::mutex> lock(stepLock_);
    if (!initialised_) return -40;
    // The two extraction end states count as ends only in overlapped mode, where the manager
    // thread sets them instead of the finished state.
    if (state_ == PDM_STATE_FINISHED || state_ == PDM_STATE_NOT_STARTED ||
        state_ == PDM_STATE_FATAL_ERROR ||
        (initData_.mode == PDM_MODE_PACKAGE_OVERLAPPED &&
         (state_ == PDM_STATE_FINISHED_EXTRACTION_DONE ||
          state_ == PDM_STATE_FINISHED_EXTRACTION_FAILED))) {
      PDMLog(zevozo::kLogTrace, "", "PDM is already complete so no need to cancel.");
      return 0;
    }
    applyClientAction(PDM_ACTION_STOP);
    // Comes after the stop, so it overrides any state the stop led to. Not-started makes the
    // manager thread leave at its next look, without setting a final state of its own.
    setState(PDM_STATE_NOT_STARTED);
  }
  wakeManager();
  return 0;
}

void PDMInstance::handleClientAction(int32_t action) {
  {
    std::lock_guard<std::mutex> lock(stepLock_);
    if (!initialised_) return;
    applyClientAction(action);
  }
  wakeManager();
}

// Callers hold stepLock_, so the current state cannot move on while the action is applied. Once
// the workflow has no current state, the action is dropped.
void PDMInstance::applyClientAction(int32_t action) {
  int32_t current = 0;
  if (position_.currentState(generator_, current) != 0) {
    PDMLog(zevozo::kLogTrace, "",
           "State machine is going to end so no need to handle any client action on that.");
    return;
  }
  const bool downloadState = current == DOWNLOAD_ASSET_MANIFEST ||
                             current == DOWNLOAD_ASSET_VALIDATION || current == DOWNLOAD_ASSET;
  switch (action) {
    case PDM_ACTION_STOP:
      // The downloader and the extraction are stopped only in the three download states; in
      // another state the step in hand is left as it is, and cancel ends the workflow through
      // state_.
      if (downloadState) {
        fileDownloader_.close();
        if (extraction_) extraction_->stop();
      }
      break;
    case PDM_ACTION_PAUSE:
      if (downloadState && fileDownloader_.state() == FD_STATE_RUNNING) {
        fileDownloader_.pause();
      } else {
        PDMLog(zevozo::kLogTrace, "",
               "State of file downloader is %d which is not downloading state so not taking any "
               "step for pausing, just pausing the state machine.",
               fileDownloader_.state());
      }
      // Only a running workflow becomes paused, so a pause that arrives after an error does not
      // hide the error state.
      if (state_ == PDM_STATE_RUNNING) setState(PDM_STATE_PAUSED);
      break;
    case PDM_ACTION_RESUME: {
      // The stream setting depends on the file being fetched: validation data uses a single
      // stream, the manifest and the asset do not. Preference and credentials are handed over
      // before resume, so that the continued transfer can use them.
      zevado::DLEPreference preference = fileDownloader_.preference();
      if (current == DOWNLOAD_ASSET_MANIFEST || current == DOWNLOAD_ASSET) {
        preference.singleStream = false;
      } else if (current == DOWNLOAD_ASSET_VALIDATION) {
        preference.singleStream = true;
      }
      fileDownloader_.setPreference(preference);
      const int32_t taken = fileDownloader_.setProxyCredentials(
          initData_.preference.proxyUserName, initData_.preference.proxyPassword);
      if (taken == -3 || taken == -4) {
        // Resuming without the credentials would only meet the proxy's refusal again.
        reportEngineError(downloadUrlOf(current));
        break;
      }
      const int32_t fd = fileDownloader_.state();
      if (fd == FD_STATE_PAUSED || fd == FD_STATE_RETRYABLE_ERROR) {
        fileDownloader_.resume();
      } else if (fd == FD_STATE_FATAL_ERROR) {
        fileDownloader_.close();
        if (extraction_) extraction_->stop();
      } else {
        PDMLog(zevozo::kLogTrace, "",
               "State of file downloader is %d so not taking any step to resume, just resuming the "
               "state machine",
               fd);
      }
      if (state_ == PDM_STATE_PAUSED) setState(PDM_STATE_RUNNING);
      break;
    }
    default:
      break;
  }
}

// recordLock_ must be free here, because getStatus and getError take it. The listener runs on the
// calling thread, which can hold stepLock_, as when a resume reports an engine error; it may read
// the records, but must not call start, cancel or handleClientAction from there, since those lock
// stepLock_ again.
void PDMInstance::notifyIntercept(int32_t event) {
  IPdmIntercept* intercept = initData_.intercept;
  if (!intercept) return;
  // The listener gets a copy: the records themselves change under their own lock.
  if (event == PDM_EVENT_STATUS) {
    PDMStatus copy;
    getStatus(copy);
    intercept->onEvent(&event, &copy, sizeof copy);
  } else {
    PDMErrorInfo copy;
    getError(copy);
    intercept->onEvent(&event, &copy, sizeof copy);
  }
}

// Takes the error by value because the chain grows here. For an engine error the codes are added
// in the order "G" (in reportEngineError), "PS", then "P". userRetryable alone decides between the
// retryable state, in which the manager thread stays and waits, and the fatal one, which ends it.
void PDMInstance::setError(PDMErrorInfo error, bool withExtendedCode) {
  if (withExtendedCode) {
    zevozo::AddErrorCodeToChain("PS", static_cast<int>(extendedEngineCode_), error.errorChain);
  }
  zevozo::AddErrorCodeToChain("P", error.code, error.errorChain);
  {
    std::lock_guard<std::mutex> lock(recordLock_);
    error_ = error;
  }
  // The error is in place before the state says there is one: a caller that
  // polls the state and then reads the error never finds an error state
  // without its error.
  setState(error.userRetryable ? PDM_STATE_RETRYABLE_ERROR : PDM_STATE_FATAL_ERROR);
  notifyIntercept(PDM_EVENT_ERROR);
}

void PDMInstance::reportEngineError(const std::string& url) {
  const int32_t type = fileDownloader_.errorType();
  const int32_t code = foldEngineErrorType(type);
  if (type == zevado::ERROR_RENAME_FAILED) {
    PDMLog(zevozo::kLogInfo, "",
           "File already exist. This should not happen because packages is downloaded in new GUID "
           "folder and file is send by client so should not be there already.");
  }
  PDMErrorInfo error;
  error.code = code;
  error.userRetryable = fileDownloader_.userRetryable();
  zevozo::AddErrorCodeToChain("G", type, error.errorChain);
  // Must be set before setError, which reads it for the "PS" entry of the chain.
  extendedEngineCode_ = fileDownloader_.extendedErrorCode();
  error.detail = url;
  setError(error, true);
}

// Turns a state's own percentage into its share of the whole. From a URL the shares are 5 for the
// manifest, 5 for validation, 70 for the asset and 20 for the actions; with 10 already committed,
// an asset at 50 percent adds 50 * 70 / 100 = 35 and shows 45. A commit counts the state as 100
// percent, whatever percent says, and adds its share to the base for later states, so it belongs
// at the end of a state, once.
void PDMInstance::reportProgress(int32_t state, int32_t percent, bool commit) {
  const int32_t d = commit ? 100 : percent;
  int32_t w = 0;
  switch (initData_.mode) {
    case PDM_MODE_PACKAGE_FROM_URL:
      if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION) w = d / 20;
      else if (state == DOWNLOAD_ASSET) w = d * 70 / 100;
      else if (state == EXECUTE_ASSET_ACTIONS) w = d / 5;
      break;
    case PDM_MODE_PACKAGE_FROM_XML:
    case PDM_MODE_PACKAGE_OVERLAPPED:
      if (state == DOWNLOAD_ASSET) w = d * 95 / 100;
      else if (state == DOWNLOAD_ASSET_VALIDATION) w = d / 20;
      break;
    case PDM_MODE_SINGLE_FILE:
      if (state == DOWNLOAD_ASSET) w = d;
      break;
    default:
      break;
  }
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(recordLock_);
    const int32_t progress = std::min(committedProgress_ + w, 100);
    // The shown progress never goes down here, so a state that starts its percentage over stays
    // silent until it passes the old value.
    if (progress > status_.progress) {
      status_.progress = progress;
      changed = true;
    }
  }
  if (changed) notifyIntercept(PDM_EVENT_STATUS);
  if (commit) committedProgress_ += w;
}

void PDMInstance::prepareOperationLocation() {
  const std::string& url = initData_.initiatorUrl;
  const size_t slash = url.find_last_of('/');
  // The part before the last slash: "a/b/m.xml" gives "a/b".
  manifestBaseUrl_ = slash == std::string::npos ? url : url.substr(0, slash);
  switch (initData_.mode) {
    case PDM_MODE_PACKAGE_FROM_XML:
    case PDM_MODE_PACKAGE_OVERLAPPED: {
      bool folder = false;
      if (!FileUtils::isDirectory(initData_.operationUrl, folder) || !folder) {
        PDMLog(zevozo::kLogTrace, "", "operation location does not exist.");
        return;
      }
      manifestXml_ = initData_.initiatorData;
      workingFolder_ = initData_.operationUrl;
      return;
    }
    case PDM_MODE_SINGLE_FILE: {
      bool folder = false;
      if (!FileUtils::isDirectory(initData_.operationUrl, folder) || !folder) {
        PDMLog(zevozo::kLogTrace, "", "operation location does not exist so making one.");
        if (!FileUtils::createDirectoryAtPath(initData_.operationUrl)) {
          PDMLog(zevozo::kLogError, kPDMInstanceTag, "Filed to create directory at path: %s",
                 initData_.operationUrl.c_str());
          return;
        }
      }
      assetUrl_ = initData_.initiatorUrl;
      headUrl_ = initData_.headCallUrl;
      workingFolder_ = initData_.operationUrl;
      assetFileName_ = initData_.targetFileName;
      // Without a target name the file is named after the last part of the URL: "a/b/c.zip" gives
      // "c.zip".
      if (assetFileName_.empty()) {
        const size_t last = assetUrl_.find_last_of('/');
        assetFileName_ = last == std::string::npos ? assetUrl_ : assetUrl_.substr(last + 1);
      }
      assetPath_ = workingFolder_;
      FileUtils::appendPathComponent(assetPath_, assetFileName_);
      return;
    }
    case PDM_MODE_PACKAGE_FROM_URL: {
      manifestUrl_ = initData_.initiatorUrl;
      if (ownsWorkingFolder_) return;  // a started-again instance keeps its folder
      std::string folder, uuid;
      if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, folder)) {
        PDMLog(zevozo::kLogError, kPDMInstanceTag,
               "Failed to get temp location for download operations");
        return;
      }
      if (!zevozo::StringUtils::generateUUIDString(uuid)) {
        PDMLog(zevozo::kLogError, kPDMInstanceTag,
               "Failed to generate GUIDString for download operations");
        return;
      }
      PDMLog(zevozo::kLogTrace, "", "GUID String generated for download operations is %s",
             uuid.c_str());
      if (!FileUtils::appendPathComponent(folder, uuid)) {
        PDMLog(zevozo::kLogError, kPDMInstanceTag, "Failed to append GUID String to temp path");
        return;
      }
      // Private to this process's user: what lands here may be run later.
      std::string parent = folder;
      FileUtils::removeLastPathComponent(parent);
      FileUtils::createDirectoryAtPath(parent);
      if (zzplatform::MakeFreshFolder(folder, 0700) != 0) {
        PDMLog(zevozo::kLogError, kPDMInstanceTag, "Failed to create directory at %s",
               folder.c_str());
        return;
      }
      workingFolder_ = folder;
      // Set only once the folder has been made here. close deletes the working folder on the
      // strength of this flag, so a folder supplied by the client in the other modes is never
      // removed.
      ownsWorkingFolder_ = true;
      workingFolderLeftover_.adopt(folder);
      return;
    }
    default:
      return;
  }
}

// Holds stepLock_ except while waiting, so a client action gets in between steps, during a wait.
// Steps that follow at once keep the lock throughout.
void PDMInstance::managerThreadProc() {
  PDMWorkflowManager manager;
  std::unique_lock<std::mutex> lock(stepLock_);
  // A step that moved the workflow on (its next state, or the download's next
  // stage) is followed by the next at once; one that found nothing to do waits
  // up to 100 ms, or until the download or the extraction ends or the client
  // acts, so that no state waits out a whole step for nothing.
  bool stepAtOnce = true;
  while (true) {
    if (!stepAtOnce) {
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return wakeRequested_.load(); });
    }
    // Cleared before the step, not after it: a wake that arrives during the step then stays set
    // and cuts the next wait short.
    wakeRequested_ = false;
    stepAtOnce = false;
    // Leaves with the state as it stands, which cancel or setError has put there; the final state
    // below is only for a workflow that ran to its end.
    if (hasAny(state_, PDM_STATE_FATAL_ERROR | PDM_STATE_NOT_STARTED | PDM_STATE_FINISHED)) return;
    // The thread stays alive and goes back to waiting, so a resume can continue from the same
    // position.
    if (hasAny(state_, PDM_STATE_PAUSED | PDM_STATE_RETRYABLE_ERROR)) continue;
    if (position_.atEnd(generator_)) break;
    int32_t current = 0;
    position_.currentState(generator_, current);
    const uint32_t index = position_.index;
    const int32_t downloaderState = fileDownloader_.state();
    manager.runState(current, this, index);
    stepAtOnce = position_.index != index || fileDownloader_.state() != downloaderState;
  }
  int32_t final = PDM_STATE_FINISHED;
  if (initData_.mode == PDM_MODE_PACKAGE_OVERLAPPED) {
    // In overlapped mode the end state tells how the extraction went: only a failed or absent one
    // gives the failed state.
    final = extraction_ && extraction_->state() != IOverlappedExtraction::kFailed
                ? PDM_STATE_FINISHED_EXTRACTION_DONE
                : PDM_STATE_FINISHED_EXTRACTION_FAILED;
  }
  setState(final);
  PDMLog(zevozo::kLogTrace, "", "PDM instance finished with state %d", final);
}

// Passes at once when the request does not ask for verification. Otherwise two tests must hold:
// the signature verifies, and the chain obtained with it belongs to the expected signer. Note that
// the first call answers true for failure.
bool PDMInstance::validateAssetSignature() {
  if (!initData_.verifySignature) return true;
  std::string chain;
  if (zevozo::CryptUtils::isCodeSignVerificationFailed(assetPath_, chain)) return false;
  if (!zevozo::CryptUtils::isZaruzSigningAuthority(chain)) {
    PDMLog(zevozo::kLogError, "validateAssetSignature",
           "VUD Helper: Process certificate didnt match to Zaruz certificate!");
    return false;
  }
  return true;
}

// The closed_ test makes a second call harmless, which matters because the destructor calls this
// again after PDMHandle has. The first lock is given up before the join: the manager thread needs
// stepLock_ to come out of its wait and see that it must leave.
void PDMInstance::close() {
  if (closed_) return;
  if (initialised_) cancel();
  {
    std::lock_guard<std::mutex> lock(stepLock_);
    if (extraction_) extraction_->stop();
  }
  PDMLog(zevozo::kLogTrace, "", "Workflow closed, waiting for manager thread.");
  wakeManager();
  int joinError = 0;
  if (managerThread_.hasThread() && !managerThread_.joinThread(&joinError)) {
    PDMLog(zevozo::kLogWarn, "", "Failed to wait for the thread. Error Code : %d", joinError);
  }
  std::lock_guard<std::mutex> lock(stepLock_);
  // Closed before the extraction and the validator are destroyed, since the downloader was given
  // plain pointers to use while it runs.
  fileDownloader_.close();
  fileDownloader_.setValidator(nullptr);
  extraction_.reset();
  if (ownsWorkingFolder_ && !workingFolder_.empty()) {
    // Forgotten only once gone: a stop by signal during the removal (the
    // downloaded package can be large) takes the rest.
    FileUtils::deleteDirectory(workingFolder_, true, false, nullptr, false, true);
    workingFolderLeftover_.forget();
  }
  asset_.reset();
  validator_.reset();
  closed_ = true;
}

}  // namespace zzpackages
