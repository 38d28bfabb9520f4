/*
 * Drives one blocking install call into a C-style library and turns its result into workflow
 * state, error codes and analytics events. run() publishes the object in running_, enters the
 * library through callLibrary, and then picks one of the finish methods. Meanwhile the library
 * reports through rezStatusCallback, which finds the object through running_ and hands the record
 * to handleStatus; that answers a pending user command first and otherwise acts on the record's
 * kind. The two sides meet in the manager's status record, in the start times that the callback
 * stores and the finish methods read, and in cancelledError_, which tells run() that an error was
 * already raised.
 */
#include "app/workflow/RezInstallThread.h"

#include <unistd.h>

#include "app/IngestWrapper.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "app/ZozovWrapper.h"
#include "core/LogLevel.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kRezInstallThreadComponent = "WorkflowManager";
// The callback's step 2 found nothing to answer: the record is handled by kind.
constexpr int32_t kHandleByKind = -100;

// True for "none" and also for the download running and finished markers, which are not user
// commands. The download cases of handleStatus use it so that a marker may replace another marker
// but not a pause, resume, cancel or retry stored since the command was last read.
bool isIdleCommand(int32_t command) {
  return command != kInstallCommandPause && command != kInstallCommandResume &&
         command != kInstallCommandCancel && command != kInstallCommandRetry;
}

}  // namespace

// Besides being the event's name, this text is the key by which getElapsedTimeText picks the
// install clock instead of the download clock.
const char* const RezInstallThread::kInstallEndEvent = "VIVO_BOOTSTRAP_INSTALL_END";

// Null except while a run() is inside the library call. The library is given a plain function
// pointer, so this is how the static callback gets back to an object.
std::atomic<RezInstallThread*> RezInstallThread::running_{nullptr};

RezInstallThread::RezInstallThread(WorkflowManager& manager, const RezEntryPoints& entryPoints)
    : manager_(manager), entry_(entryPoints) {}

// Clears the registration only if it still points here, so destroying one object cannot unregister
// another. The exchange writes the current value into its first argument when it fails, hence the
// local copy of this.
RezInstallThread::~RezInstallThread() {
  RezInstallThread* self = this;
  running_.compare_exchange_strong(self, nullptr);
}

// --- The install thread ------------------------------------------------------

int32_t RezInstallThread::run() {
  const uid_t effective = ::geteuid();
  const uid_t real = ::getuid();
  if (effective != 0 && effective != real) {
    // Other code switches the effective user to the console user for a while;
    // the library must run as the process's own user.
    AppLog(zevozo::kLogInfo, kRezInstallThreadComponent, "Mismatch in euid: %d and uid:%d",
           static_cast<int>(effective), static_cast<int>(real));
    if (::seteuid(real) != 0) {
      AppLog(zevozo::kLogWarn, kRezInstallThreadComponent,
             "Could not set the effective user id to %d", static_cast<int>(real));
    }
  }
  AppLog(zevozo::kLogInfo, kRezInstallThreadComponent, "Installing latest Duzid Ozozeveded");
  // Both resets must come before the library call. A command left from earlier would be given as
  // the answer to an early record, and a stale cancelledError_ would make a plain failure look as
  // if it had been raised already.
  manager_.setInstallCommand(kInstallCommandNone);
  cancelledError_.store(0);

  // Owned here for the whole call: the context's credentials may be replaced
  // while the library runs.
  const ProxyCredentials credentials = manager_.context().proxyCredentials();
  ProxyCopy params{credentials.userName, credentials.password};
  // Registered before the call because the library may report from its first moment, and withdrawn
  // right after it, so that a late callback gets the "no record" answer instead of an object about
  // to go away.
  running_.store(this);
  const int32_t result = callLibrary(params);
  RezInstallThread* self = this;
  running_.compare_exchange_strong(self, nullptr);

  ZozovWrapper& zozov = manager_.context().zozov();
  IngestWrapper& ingest = manager_.context().ingest();
  const std::string value = progressValue();
  const std::string subcategory = ingest.getInstallSubcategory();
  const int32_t raised = cancelledError_.load();
  // Read after the library has returned, so a quit asked for at any time during the install
  // counts. It sends even a result of 0 down the cancel branch below.
  const bool quitRequested = manager_.status().quitRequested != 0;

  // Tested before the cancel branch because a library told to cancel tends to return the cancel
  // code, which would hide the cause. With raised 212 and result 215 the reported code is 212;
  // with raised 212 and result 1 it is 1. A result of 0 or "up to date" skips this branch, so an
  // install that succeeded after all is not reported as failed.
  if (raised != 0 && result != 0 && result != REZ_WORKFLOW_UP_TO_DATE) {
    // The callback answered "cancel" to an error it raised: that error ends
    // the run, not a cancellation by the user.
    const int32_t code = result == REZ_STATUS_DOWNLOAD_CANCELED ? raised : result;
    AppLog(zevozo::kLogError, kRezInstallThreadComponent,
           "Installation of RUV ended with error %d after the library reported it (result %d)",
           code, result);
    const bool silentOrStub = manager_.context().isSilentOrStubMode();
    // The state moves only if it is still INSTALLING_RUV, so a change made meanwhile, for example
    // by a quit, is kept. Checking and setting inside one update leaves no gap between the two.
    manager_.updateStatus([&](WorkflowStatusRecord& r) {
      if (silentOrStub) r.errorCode = raised;
      if (r.state == INSTALLING_RUV) r.state = silentOrStub ? TERMINATE_ZOV : FATAL_ERROR_STATE;
    });
    // The last argument is false because handleReport has already passed this error to handleError
    // and the state was settled just above; true would raise it a second time.
    finishFailed(code, zozov.getREZStatusName(code), value, subcategory, false);
  } else if (result == REZ_STATUS_DOWNLOAD_CANCELED || quitRequested) {
    manager_.updateStatus([result](WorkflowStatusRecord& r) { r.errorCode = result; });
    finishCancelled(result, zozov.getREZStatusName(result), value, subcategory);
  } else if (result != 0 && result != REZ_WORKFLOW_UP_TO_DATE) {
    manager_.updateStatus([result](WorkflowStatusRecord& r) { r.errorCode = result; });
    finishFailed(result, zozov.getREZStatusName(result), value, subcategory, true);
  } else {
    finishInstalled(result, value, subcategory);
  }
  manager_.sendWorkflowStatus();
  return result;
}

// Blocks until the library's workflow ends. The params hold bare pointers into info, proxy and
// data, so each of these has to outlive the call: info and data are locals here, and proxy belongs
// to run(). A failure found before the library is entered comes back as REZ_STATUS_ERROR with
// error details set, and run() then treats it like a result from the library.
int32_t RezInstallThread::callLibrary(ProxyCopy& proxy) {
  WorkflowContext& context = manager_.context();
  const RuvApplicationInfo info = manager_.applicationInfo();
  REZWorkflowParams params{};
  params.installMode = context.installMode();
  params.statusCallback = &RezInstallThread::rezStatusCallback;
  params.applicationXml = info.applicationXml.c_str();
  params.proxyUser = proxy.user.c_str();
  params.proxyPassword = proxy.password.c_str();
  void* outValue = nullptr;

  const std::string sourcePath = context.sourcePathOption();
  if (!sourcePath.empty() && context.installMode() == kInstallModeEsd) {
    AppLog(zevozo::kLogInfo, kRezInstallThreadComponent, "Passing sourcePath information to REZ");
    const std::string data = buildDataXml(sourcePath);
    if (data.empty()) {
      // A path XML cannot carry (not UTF-8, control characters) is neither cut
      // nor left out: without it the library would install from elsewhere.
      AppLog(zevozo::kLogError, kRezInstallThreadComponent,
             "The sourcePath value is not text XML can hold; the install cannot start");
      manager_.setErrorDetails("InvalidSourcePath");
      return REZ_STATUS_ERROR;
    }
    AppLog(zevozo::kLogInfo, kRezInstallThreadComponent,
           "Inside InstallThreadProc. Passing dataXML to REZ: %s", data.c_str());
    // The entry points are checked one by one, and just the one about to be used. A library
    // without the data variant can still serve an install that has no source path.
    if (!entry_.startWorkflowWithData) {
      manager_.setErrorDetails("InvalidREZ");
      return REZ_STATUS_ERROR;
    }
    return entry_.startWorkflowWithData(&params, data.c_str(), &outValue);
  }
  if (!entry_.startWorkflow) {
    manager_.setErrorDetails("InvalidREZ");
    return REZ_STATUS_ERROR;
  }
  return entry_.startWorkflow(&params, &outValue);
}

// The steps are chained because each needs the one before: root is filled in by getRootNode and
// then takes the child. Any failure gives the empty text, which callLibrary treats as a reason not
// to start.
std::string RezInstallThread::buildDataXml(const std::string& sourcePath) {
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string out;
  // The element's text is escaped on output: a path holding "<" or "&" stays
  // one text value.
  if (!parser.initWithXMLString("<data/>") || !parser.getRootNode(root) ||
      !parser.createChildNodeWithNameAndValue("sourcePath", sourcePath, root) ||
      !parser.getXMLString(out)) {
    return "";
  }
  return out;
}

void RezInstallThread::finishCancelled(int32_t result, const std::string& codeName,
                                       const std::string& value, const std::string& subcategory) {
  AppLog(zevozo::kLogError, kRezInstallThreadComponent, "Installation of RUV is cancelled");
  ParamMap params{{"event.value", value}};
  addTimes(params, "install");
  IngestWrapper& ingest = manager_.context().ingest();
  // The error event goes out only once an install-started record has been seen, so a run cancelled
  // during the download sends no install event. The state change happens either way.
  if (ingest.isInstallStarted()) {
    ingest.sendErrorEvent("", subcategory, "cancel", result, "install", codeName, 0, params);
  }
  manager_.setState(TERMINATE_ZOV);
}

void RezInstallThread::finishFailed(int32_t code, const std::string& codeName,
                                    const std::string& value, const std::string& subcategory,
                                    bool raise) {
  ParamMap params{{"event.value", value}};
  // Starts as the status name and may be extended by addStatusText, so that call has to come
  // before both reports below, which send the final text.
  std::string text = codeName;
  addStatusText(params, text, true);
  manager_.context().zozov().sendInstallFatalErrorEvent(text);
  addTimes(params, "install");
  IngestWrapper& ingest = manager_.context().ingest();
  if (ingest.isInstallStarted()) {
    ingest.sendErrorEvent("VIVO_BOOTSTRAP_INSTALL_FATAL_ERROR", subcategory, "error", code,
                          "install", text, 0, params);
  }
  // With raise false the caller has already set the state and raised the error, so only the events
  // are wanted. Otherwise the state is set before handleError, so the error is handled with the
  // workflow already in its fatal state.
  if (!raise) return;
  manager_.setState(FATAL_ERROR_STATE);
  manager_.handleError(code, 0);
}

void RezInstallThread::finishInstalled(int32_t result, const std::string& value,
                                       const std::string& subcategory) {
  manager_.updateStatus([](WorkflowStatusRecord& r) { r.errorCode = 0; });
  // Reached with 0 or "up to date". Only 0 means something was installed, so only then do the end
  // events go out; both results continue to the same next state.
  if (result == 0) {
    ParamMap params;
    std::string text;
    addStatusText(params, text, false);
    manager_.context().zozov().sendInstallEndEvent();
    addTimes(params, "install");
    IngestWrapper& ingest = manager_.context().ingest();
    if (ingest.isInstallStarted()) {
      ingest.sendEvent(kInstallEndEvent, subcategory, "install", "end", value, params);
    }
    AppLog(zevozo::kLogInfo, kRezInstallThreadComponent,
           "RUV installation is completed successfully");
  } else {
    AppLog(zevozo::kLogInfo, kRezInstallThreadComponent, "ZOR update not available");
    manager_.updateStatus([](WorkflowStatusRecord& r) { r.zorUpdateAvailable = 0; });
  }
  manager_.setState(POST_RUV_INSTALL_ADMIN);
}

// The library allocates the text and must free it itself, so nothing is requested unless both
// entry points exist. The text is copied into a string before freeString, which is called even
// when no text came back.
bool RezInstallThread::addStatusText(ParamMap& params, std::string& codeName,
                                     bool setInstallResult) {
  if (!entry_.getInstallStatus || !entry_.freeString) return false;
  char* text = nullptr;
  entry_.getInstallStatus(&text);
  const bool got = text != nullptr;
  if (got) {
    const std::string xml(text);
    if (setInstallResult) manager_.context().zozov().setInstallResult(xml);
    manager_.context().ingest().addREZStatusData(xml, params, codeName);
  }
  entry_.freeString(&text);
  return got;
}

// Uses two clocks and two units: trn.quantity is milliseconds since the install start,
// dud.totalTime seconds since the download start. With now at 1000, the install begun at 940 and
// the download at 900, they are "60000" and "100". A run that never downloaded has an empty total
// time.
void RezInstallThread::addTimes(ParamMap& params, const char* product) const {
  params["trn.product"] = product;
  params["trn.quantity"] = getElapsedTimeText(kInstallEndEvent, true);
  params["dud.totalTime"] = getElapsedTimeText("", false);
}

std::string RezInstallThread::progressValue() const {
  return std::to_string(manager_.progress().progressPercent);
}

std::string RezInstallThread::getElapsedTimeText(const std::string& eventName,
                                                 bool milliseconds) const {
  const int64_t start =
      eventName == kInstallEndEvent ? installStartTime_.load() : downloadStartTime_.load();
  const int64_t now = manager_.environment().nowSeconds();
  // A start of 0 means the matching start record never arrived. An event within the same second as
  // its start also gives the empty text, not "0", because the clock counts whole seconds.
  if (now <= 0 || start <= 0 || start >= now) return "";
  const int64_t elapsed = now - start;
  return std::to_string(milliseconds ? elapsed * 1000 : elapsed);
}

// --- The status callback -------------------------------------------------------

int32_t RezInstallThread::rezStatusCallback(REZProgressInfo* info) {
  if (!info) return REZ_ANSWER_NO_RECORD;
  RezInstallThread* self = running_.load();
  if (!self) {
    AppLog(zevozo::kLogWarn, kRezInstallThreadComponent,
           "REZ status callback without a running install");
    return REZ_ANSWER_NO_RECORD;
  }
  return self->handleStatus(info);
}

void RezInstallThread::replaceInstallCommand(int32_t expected, int32_t next) {
  manager_.updateStatus([expected, next](WorkflowStatusRecord& r) {
    if (r.installCommand == expected) r.installCommand = next;
  });
}

// Points the library's record at strings this object owns. A list is used because adding to it
// never moves earlier elements, so pointers written into previous records stay valid. The lock
// covers back() as well, since callbacks may come on several threads and another could append in
// between.
void RezInstallThread::writeProxyCredentials(REZProgressInfo* info) {
  const ProxyCredentials credentials = manager_.context().proxyCredentials();
  std::lock_guard<std::mutex> lock(proxyMutex_);
  recordCredentials_.push_back({credentials.userName, credentials.password});
  info->proxyUser = recordCredentials_.back().user.c_str();
  info->proxyPassword = recordCredentials_.back().password.c_str();
}

int32_t RezInstallThread::handleStatus(REZProgressInfo* info) {
  if (!info) return REZ_ANSWER_NO_RECORD;
  const int32_t kind = info->kind;
  const int32_t errorCode = info->errorCode;

  // The pending command, read and answered in one step.
  int32_t answer = kHandleByKind;
  int32_t command = kInstallCommandNone;
  bool send = false;
  manager_.updateStatus([&](WorkflowStatusRecord& r) {
    command = r.installCommand;
    switch (command) {
      // A pause is not consumed: it stays stored and answers each further record that is not a
      // progress report, until another command replaces it. Resume and retry are cleared at once
      // and answer any kind of record, while a cancel, like a pause, waits for a record that is
      // not a progress report.
      case kInstallCommandPause:
        // Progress reports go on while the pause waits for another kind.
        if (kind != REZ_PROGRESS_REPORT) answer = REZ_ANSWER_PAUSE;
        break;
      case kInstallCommandResume:
        r.installCommand = kInstallCommandNone;
        answer = REZ_ANSWER_RESUME;
        send = true;
        break;
      case kInstallCommandCancel:
        if (kind != REZ_PROGRESS_REPORT) {
          r.installCommand = kInstallCommandNone;
          answer = REZ_ANSWER_CANCEL;
          send = true;
        }
        break;
      case kInstallCommandRetry:
        r.installCommand = kInstallCommandNone;
        answer = REZ_ANSWER_RETRY;
        send = true;
        break;
      default:
        break;
    }
  });
  // The new credentials have to be in the record before the retry answer is returned, since the
  // library gets them through the record's pointers. Other errors are retried without touching the
  // record.
  if (answer == REZ_ANSWER_RETRY &&
      errorCode == REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED) {
    writeProxyCredentials(info);
  }
  if (send) manager_.sendWorkflowStatus();
  if (answer != kHandleByKind) return answer;

  ZozovWrapper& zozov = manager_.context().zozov();
  IngestWrapper& ingest = manager_.context().ingest();
  const std::string value = progressValue();
  const std::string subcategory = ingest.getInstallSubcategory();
  const int64_t now = manager_.environment().nowSeconds();
  switch (kind) {
    case REZ_PROGRESS_DOWNLOAD_STARTED: {
      manager_.updateStatus([](WorkflowStatusRecord& r) {
        if (isIdleCommand(r.installCommand)) r.installCommand = kInstallCommandDownloadRunning;
      });
      downloadStartTime_.store(now);
      manager_.sendWorkflowStatus();
      zozov.sendDownloadStartEvent();
      ingest.sendEvent("VIVO_BOOTSTRAP_DL_START", subcategory, "download", "start", value, {});
      // Opens the gate for the download end and failure events, which are sent to ingest only when
      // a start was recorded.
      ingest.setDownloadStarted(true);
      return REZ_ANSWER_CONTINUE;
    }
    case REZ_PROGRESS_DOWNLOAD_FINISHED: {
      manager_.updateStatus([](WorkflowStatusRecord& r) {
        if (isIdleCommand(r.installCommand)) r.installCommand = kInstallCommandDownloadFinished;
      });
      manager_.sendWorkflowStatus();
      zozov.sendDownloadEndEvent(*info);
      ParamMap params{{"trn.product", "download"},
                      {"trn.quantity", getElapsedTimeText("", true)}};
      if (ingest.isDownloadStarted()) {
        ingest.sendEvent("VIVO_BOOTSTRAP_DL_END", subcategory, "download", "end", value, params);
      }
      return REZ_ANSWER_CONTINUE;
    }
    // Reports the failure but does not raise it: the answer is "continue", and the error reaches
    // handleError through a later record in handleReport or through the result in run().
    case REZ_PROGRESS_DOWNLOAD_FAILED: {
      manager_.updateStatus([](WorkflowStatusRecord& r) {
        if (isIdleCommand(r.installCommand)) r.installCommand = kInstallCommandDownloadFinished;
      });
      manager_.sendWorkflowStatus();
      const std::string name = zozov.getREZStatusName(errorCode);
      const std::string subName = zozov.getREZStatusName(info->subErrorCode);
      ParamMap params{{"event.value", value},
                      {"trn.product", "download"},
                      {"trn.quantity", getElapsedTimeText("", true)}};
      const bool cancelled = errorCode == REZ_STATUS_DOWNLOAD_CANCELED;
      zozov.sendDownloadFatalErrorEvent(name, subName, cancelled, *info);
      if (ingest.isDownloadStarted()) {
        ingest.sendErrorEvent("VIVO_BOOTSTRAP_DL_FATAL_ERROR", subcategory,
                              cancelled ? "cancel" : "error", errorCode, "download", name,
                              info->subErrorCode, params);
      }
      return REZ_ANSWER_CONTINUE;
    }
    case REZ_PROGRESS_INSTALL_STARTED:
      zozov.sendInstallStartEvent();
      // Stored before any end event can ask for the elapsed time. The start record then goes
      // through handleReport like a progress report, so an error code or percentage it carries is
      // not lost.
      installStartTime_.store(now);
      ingest.sendEvent("VIVO_BOOTSTRAP_INSTALL_START", subcategory, "install", "start", value, {});
      ingest.setInstallStarted(true);
      return handleReport(*info);
    default:
      return handleReport(*info);
  }
}

int32_t RezInstallThread::handleReport(const REZProgressInfo& info) {
  if (info.errorCode != 0) {
    const bool retryable = info.retryable != 0;
    // Nobody answers a dialog in silent and stub runs: a paused library would
    // wait for good, so every error cancels it there.
    const bool pause = retryable && !manager_.context().isSilentOrStubMode();
    const int32_t answer = pause ? REZ_ANSWER_PAUSE : REZ_ANSWER_CANCEL;
    // The command is stored before handleError, so that an answer the user gives to the error is
    // not overwritten by this pause. Storing it also makes later records get the same answer until
    // the command is changed or consumed.
    manager_.setInstallCommand(pause ? kInstallCommandPause : kInstallCommandCancel);
    if (!pause) cancelledError_.store(info.errorCode);
    manager_.handleError(info.errorCode, retryable ? 1 : 0);
    return answer;
  }
  manager_.updateStatus([](WorkflowStatusRecord& r) { r.errorCode = 0; });
  manager_.sendWorkflowStatus();
  // 0..100 from the library shows as 5..100: the first 5 went to loading it.
  // A value outside 0..100 (or not a number) is held to the range.
  float percent = info.percent;
  // Written as a negated comparison because every comparison with NaN is false: NaN therefore
  // lands here and becomes 0, where "percent < 0" would let it through to the integer conversion.
  if (!(percent >= 0.0f)) percent = 0.0f;
  if (percent > 100.0f) percent = 100.0f;
  // The conversion drops the fraction: 0 gives 5, 50 gives 52 (from 52.5) and 100 gives 100.
  manager_.setProgress(static_cast<int>(percent * 95.0f / 100.0f + 5.0f));
  return REZ_ANSWER_CONTINUE;
}

}  // namespace zzapp
