/*
 * Asks a messaging peer to install the product and turns its status messages into workflow states,
 * progress and error dialogs. registerWithAppBL sends the registration and starts a thread that
 * repeats it a limited number of times; the acknowledgement starts a watchdog that reports a
 * connection error when status messages stop. processAppsBLMsg parses a status, and
 * handleInstallStatusMsg moves the workflow on or raises a dialog, whose answer goes out through
 * productPerformAction. mutex_ guards the stop flag, the wake-up flags, the watchdog generation
 * and the stored confirmation, while threadsMutex_ guards the two thread objects.
 */
#include "install/ProductInstallManager.h"

#include <map>
#include <utility>

#include "app/config/ConfigXml.h"
#include "app/workflow/PostInstallStates.h"
#include "app/ports/VeviraWrapperHelperPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowErrorTable.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzinstall {

namespace {

constexpr const char* kProductInstallManagerComponent = "ProductInstallManager";

constexpr const char* kRegisterMessage = "vevira.SuiteMessage.vivo.apps.registerForStatusMessages";
constexpr const char* kDeregisterMessage =
    "vevira.SuiteMessage.vivo.apps.deregisterForStatusMessages";
constexpr const char* kPerformActionMessage = "vevira.SuiteMessage.vivo.apps.performAppAction";
constexpr const char* kConfirmActionMessage = "vevira.SuiteMessage.vivo.apps.confirmAppAction";

constexpr const char* kConflictingProcess = "ConflictingProcess";
constexpr const char* kUninstallInfo = "ZEMAUninstallInfo";

// The conflicting-process error: it arrives as a confirmation request.
constexpr int kConflictingProcessError = 131;
constexpr int kPlatformIneligibleError = 405;
// ButtonsType: a single continue button.
constexpr unsigned kContinueOnlyButtons = 6;

// Heap block handed to a new watchdog thread, which frees it; the starter frees it only if the
// thread could not be created. It carries the generation because a thread that read
// responseGeneration_ late could pick up its successor's number, take itself for the current one
// and keep the successor's join waiting.
struct ProductInstallThreadStart {
  ProductInstallManager* manager;
  unsigned generation;
};

// The title key is built from the message key: dud.error.init.anotherMSIRunning with titled set
// gives dud.error.init.anotherMSIRunning.title, and without it the title key stays empty.
ProductInstallErrorDialog ProductInstallDialog(const std::string& key, bool titled, int buttons,
                                               std::vector<std::string> fixes = {}) {
  ProductInstallErrorDialog d;
  d.messageKey = key;
  d.titleKey = titled ? key + ".title" : "";
  d.buttons = buttons;
  d.fixes = std::move(fixes);
  return d;
}

}  // namespace

ProductInstallManager::ProductInstallManager(Options options) : options_(std::move(options)) {}

// The order matters: stop_ is set under mutex_ so that a thread about to sleep cannot miss it,
// both wake-ups are notified so that neither thread sits out its full wait, and the joins come
// last, before the members go. The mutex_ block has to close before the joins, since both threads
// take mutex_ to see the flag.
ProductInstallManager::~ProductInstallManager() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  ackWakeup_.cv.notify_all();
  responseWakeup_.cv.notify_all();
  std::lock_guard<std::mutex> threads(threadsMutex_);
  if (ackThread_.hasThread()) ackThread_.joinThread();
  if (responseThread_.hasThread()) responseThread_.joinThread();
}

// --- Status names and error dialogs ------------------------------------------------

int ProductInstallManager::statusFromName(const std::string& name) {
  // The lookup is exact and case-sensitive: inProgress is found, while InProgress gives -1 and
  // parseStatusMsg drops the message.
  static const std::map<std::string, int> kNames = {
      {"Waiting", kAppsBLWaiting},         {"Extracting", kAppsBLExtracting},
      {"Failed", kAppsBLFailed},           {"Cancelling", kAppsBLCancelling},
      {"Cancelled", kAppsBLCancelled},     {"inProgress", kAppsBLInProgress},
      {"Finsihing", kAppsBLFinishing},     {"Completed", kAppsBLCompleted},
      {"needConfirmation", kAppsBLNeedConfirmation},
      {"alreadyInstalled", kAppsBLAlreadyInstalled},
  };
  auto it = kNames.find(name);
  return it == kNames.end() ? -1 : it->second;
}

// Codes that share a case share a message, and a code without a case gets the generic dialog. Code
// 133, for example, yields the key dud.error.product.diskSpace.location, the same key with .title,
// and the fix product.editLocationFreeSpace. The appleSilicon flag matters only for 405.
ProductInstallErrorDialog ProductInstallManager::errorDialogFor(int code, bool appleSilicon) {
  switch (code) {
    case 104: case 107: case 115: case 116: case 117: case 126: case 128: case 139: case 143:
    case 209:
      return ProductInstallDialog("dud.error.product.invalidFile", false, 1);
    case 108:
      return ProductInstallDialog("dud.error.init.anotherMSIRunning", true, 1);
    case 113: case 119: case 122: case 123: case 125:
      return ProductInstallDialog("dud.error.generic.serverUnreachable", true, 1);
    case 114: case 127:
      return ProductInstallDialog("dud.error.product.genericExtraction", false, 1);
    case 118:
      return ProductInstallDialog("dud.error.generic.networkUnavailable", true, 1);
    case 120: case 203:
      return ProductInstallDialog("dud.error.product.diskSpace", false, 1);
    case 121:
      return ProductInstallDialog("dud.error.product.writeError", false, 1);
    case 131:
      return ProductInstallDialog("dud.error.product.conflictingProcess", true, 2);
    case 133:
      return ProductInstallDialog("dud.error.product.diskSpace.location", true, 1,
                                  {"product.editLocationFreeSpace"});
    case 138:
      return ProductInstallDialog("dud.error.product.noMemory", false, 1);
    case 140:
      return ProductInstallDialog("dud.error.product.accessPermission", true, 0,
                                  {"product.editLocation"});
    case 145:
      return ProductInstallDialog("dud.error.product.fileAlreadyExist", false, 1);
    case 146:
      return ProductInstallDialog("dud.error.product.fileMove", false, 1);
    case 147:
      return ProductInstallDialog("dud.error.product.fileCopy", false, 1);
    case 149:
      return ProductInstallDialog("dud.error.product.folderDel", false, 1);
    case 150:
      return ProductInstallDialog("dud.error.product.fileDel", false, 1);
    case 160:
      return ProductInstallDialog("dud.error.product.registry", false, 1);
    case 179: case 181:
      return ProductInstallDialog("dud.error.product.pathInvalid", true, 0,
                                  {"product.editLocation"});
    case 192:
      return ProductInstallDialog("dud.error.product.higherVersionInstalled", false, 1);
    case 202:
      return ProductInstallDialog("dud.error.product.pathUnavailable", false, 1);
    case 204:
      return ProductInstallDialog("dud.error.product.maxPath", false, 1);
    case 206:
      return ProductInstallDialog("dud.error.init.compatibility.generic", false, 1);
    case 207:
      return ProductInstallDialog("dud.error.product.betaVersion", false, 1);
    case 208:
      return ProductInstallDialog("dud.error.product.SyncFailure", false, 1);
    case 301:
      return ProductInstallDialog("dud.error.product.dllPatchRequired", false, 1);
    case 302:
      return ProductInstallDialog("dud.error.product.userIneligible", true, 1);
    case kPlatformIneligibleError: {
      ProductInstallErrorDialog d = ProductInstallDialog(
          appleSilicon ? "dud.error.product.platformIneligible.macarm64"
                       : "dud.error.product.platformIneligible.generic",
          false, 4);
      d.titleKey = "dud.error.product.noProgress.title";
      d.additionalDescription = "product.installInZOR";
      return d;
    }
    default:
      return ProductInstallDialog("dud.error.product.generic", false, 1);
  }
}

// Returns a copy taken under the lock, because a new message may replace the stored details while
// another thread is answering them.
ConfirmationDetails ProductInstallManager::confirmation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return confirmation_;
}

// --- Workflow access ----------------------------------------------------------------

int32_t ProductInstallManager::workflowState() {
  // The manager is asked for anew on each use and may be null, either because no callback was
  // given or because it returned none; the state then reads 0.
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  return manager ? manager->state() : 0;
}

void ProductInstallManager::setWorkflowState(int32_t state) {
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (manager) manager->setState(state);
}

// Gate for both waiting threads and for incoming status: once the workflow leaves these three
// states, the threads end at their next check and later status messages are dropped.
bool ProductInstallManager::isInProductInstallState() {
  const int32_t state = workflowState();
  return state == zzapp::INSTALLING_ASYNC_PRODUCT || state == zzapp::INSTALL_PRODUCT ||
         state == zzapp::INSTALLING_PRODUCT;
}

bool ProductInstallManager::isWaitingForUser() {
  return errorShown_.load() || confirmationPending_.load();
}

void ProductInstallManager::connectionError(const std::string& reason) {
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (manager) zzapp::PostInstallStates::handleZUDConnectionError(*manager, reason);
}

// --- Wake-ups -----------------------------------------------------------------------

bool ProductInstallManager::waitFor(Wakeup& wakeup, std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so a signal sent between two waits is not lost, and a
  // spurious wake-up does not end the wait. True means signalled or stopping, so callers check for
  // a stop themselves. The flag is consumed here: several signals before one wait count as one.
  const bool woken = wakeup.cv.wait_for(lock, time, [&] { return stop_ || wakeup.signalled; });
  wakeup.signalled = false;
  return woken;
}

void ProductInstallManager::signal(Wakeup& wakeup) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeup.signalled = true;
  }
  wakeup.cv.notify_all();
}

bool ProductInstallManager::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

// --- Registration ---------------------------------------------------------------------

void ProductInstallManager::sendRegister() {
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (manager) manager->context().veviraWrapper().sendMessage(kRegisterMessage, "");
}

// A call made while the thread still waits for an acknowledgement only sends the registration
// again. Otherwise a new thread is started before the send, so that it is in place when the answer
// comes. threadsMutex_ is released before the error report and the send.
void ProductInstallManager::registerWithAppBL() {
  bool started = true;
  {
    std::lock_guard<std::mutex> threads(threadsMutex_);
    if (!ackThreadWaiting_.load()) {
      // An earlier acknowledgement thread has ended (or ends at once).
      if (ackThread_.hasThread()) ackThread_.joinThread();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // An acknowledgement signalled after the last thread ended would otherwise satisfy the new
        // thread's first wait at once.
        ackWakeup_.signalled = false;
      }
      // Set before the thread exists: ackThreadEntry clears the flag as its last act, and if a
      // quick thread's false were then overwritten by true, later calls would take it for still
      // waiting.
      ackThreadWaiting_.store(true);
      started = ackThread_.createThread(&ProductInstallManager::ackThreadEntry, this);
      if (!started) ackThreadWaiting_.store(false);
    }
  }
  if (!started) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside registerWithAppBL, failed to create a new thread.");
    connectionError("registerAck-waitThread-failed");
    return;
  }
  sendRegister();
}

void ProductInstallManager::deregisterFromAppBL() {
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (manager) manager->context().veviraWrapper().sendMessage(kDeregisterMessage, "");
}

void ProductInstallManager::ackThreadEntry(void* self) {
  auto* manager = static_cast<ProductInstallManager*>(self);
  manager->appsBLAckWaitingThreadProc();
  manager->ackThreadWaiting_.store(false);
}

// The first registration is sent by registerWithAppBL, so the thread waits before it resends. If
// registerResends were 2, there would be three waits of ackWait: a resend after the first and
// second, and registerAck-timeout after the third.
void ProductInstallManager::appsBLAckWaitingThreadProc() {
  if (!isInProductInstallState()) return;
  int resends = 0;
  while (true) {
    const bool signalled = waitFor(ackWakeup_, options_.ackWait);
    if (stopping() || signalled || !isInProductInstallState()) return;
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside appsBLAckWaitingThreadProc, AppsBL register Ack TimeOUT");
    if (resends >= options_.registerResends) {
      connectionError("registerAck-timeout");
      return;
    }
    sendRegister();
    ++resends;
  }
}

// --- Response watchdog -------------------------------------------------------------------

void ProductInstallManager::startAppsBLResponseThread() {
  // exchange tests and claims in one step, so of two simultaneous callers, such as an install
  // request and an incoming acknowledgement, only one goes on to start a thread.
  if (responseThreadRunning_.exchange(true)) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside startAppsBLResponseThread, Thread already running.");
    return;
  }
  bool started = false;
  {
    std::lock_guard<std::mutex> threads(threadsMutex_);
    unsigned generation = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      // Raising the generation and setting the signal in one locked step means the old watchdog
      // cannot wake and still find itself current. If generation 3 is running, this makes 4; the
      // thread for 3 wakes, sees 4 and returns, which lets the join below finish.
      generation = ++responseGeneration_;
      responseWakeup_.signalled = true;
    }
    // An earlier watchdog sees the new generation and ends.
    responseWakeup_.cv.notify_all();
    if (responseThread_.hasThread()) responseThread_.joinThread();
    auto* start = new ProductInstallThreadStart{this, generation};
    started = responseThread_.createThread(&ProductInstallManager::responseThreadEntry, start);
    if (!started) delete start;
  }
  if (!started) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside startAppsBLResponseThread, failed to create a new thread.");
    connectionError("progress-waitThread-failed");
  }
}

void ProductInstallManager::responseThreadEntry(void* data) {
  auto* start = static_cast<ProductInstallThreadStart*>(data);
  ProductInstallManager* manager = start->manager;
  const unsigned generation = start->generation;
  delete start;
  manager->appsBLResponseWaitingThreadProc(generation);
}

void ProductInstallManager::appsBLResponseWaitingThreadProc(unsigned generation) {
  auto current = [this, generation] {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stop_ && responseGeneration_ == generation;
  };
  {
    // The start's own wake-up was meant for the watchdog it replaces.
    std::lock_guard<std::mutex> lock(mutex_);
    responseWakeup_.signalled = false;
  }
  while (current() && responseThreadRunning_.load() && isInProductInstallState()) {
    const bool signalled = waitFor(responseWakeup_, options_.responseWait);
    // Checked again after the wait, because a stop or a newer start may have come during it; a
    // replaced watchdog must not report an error.
    if (!current()) return;
    // Silence counts as a failure only in INSTALLING_PRODUCT; in the other two install states the
    // loop simply waits again.
    if (!signalled && workflowState() == zzapp::INSTALLING_PRODUCT) {
      AppLog(zevozo::kLogError, kProductInstallManagerComponent,
             "Inside appsBLResponseWaitingThreadProc, AppsBL response TimeOUT");
      deregisterFromAppBL();
      connectionError("progress-timeout");
    }
  }
}

void ProductInstallManager::resetResponseTimer() {
  AppLog(zevozo::kLogInfo, kProductInstallManagerComponent, "resetting AppsBL timer.");
  if (responseThreadRunning_.load())
    AppLog(zevozo::kLogInfo, kProductInstallManagerComponent,
           "resetting AppsBL timer. Timer Reset");
  signal(responseWakeup_);
}

void ProductInstallManager::updateCancelButtonState(int enabled) {
  AppLog(zevozo::kLogInfo, kProductInstallManagerComponent, "Cancel Button state updated %d",
         enabled);
  if (options_.setCloseButtonEnabled) options_.setCloseButtonEnabled(enabled != 0);
}

// --- Actions ---------------------------------------------------------------------------------

void ProductInstallManager::productPerformAction(int action) {
  std::string command;
  std::string name = kPerformActionMessage;
  ConfirmationDetails answered;
  bool answering = false;
  switch (action) {
    case zzapp::kProductActionInstall:
      command = "install";
      // An install request also serves as the retry after an error. showProductInstallError had
      // ended the watchdog and cleared its running flag, so the start below creates a new one to
      // time the replies.
      errorShown_.store(false);
      startAppsBLResponseThread();
      // exchange reads and clears the flag in one step, so a confirmation is answered once and a
      // further install request goes out as a plain one. With a ConflictingProcess confirmation
      // pending, the message is confirmAppAction with command conflict; with none pending, it is
      // performAppAction with command install.
      if (confirmationPending_.exchange(false)) {
        answered = confirmation();
        answering = true;
        command = answered.confirmationType == kConflictingProcess ? "conflict"
                                                                   : "zemaUninstallInfo";
        name = kConfirmActionMessage;
      }
      break;
    case zzapp::kProductActionLaunch:
      command = "launch";
      break;
    case zzapp::kProductActionCancel:
      command = "cancel";
      break;
    default:
      AppLog(zevozo::kLogError, kProductInstallManagerComponent,
             "Inside productPerformAction, undefined request");
      return;
  }
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (!manager) return;
  const zzapp::ConfigXml& config = manager->context().config();
  zevozo::XMLParser xml;
  zevozo::CDNode root = nullptr;
  if (!xml.initWithXMLString("<data/>") || !xml.getRootNode(root)) return;
  bool built = true;
  auto add = [&](const char* element, const std::string& value) {
    built = xml.createChildNodeWithNameAndValue(element, value, root) && built;
  };
  if (answering) {
    add("confirmationPRODCode", config.getProdCode());
    add("confirmationType", answered.confirmationType);
    add("confirmationVersion", answered.confirmationVersion);
    add("confirmationValue", answered.continueButtonID);
    add("confirmationID", answered.confirmationID);
  }
  add("command", command);
  add("prodCode", config.getProdCode());
  add("version", config.getVersion());
  std::string text;
  // A value the document cannot hold is never sent cut short.
  if (!built || !xml.getXMLString(text)) {
    AppLog(zevozo::kLogError, kProductInstallManagerComponent,
           "Inside productPerformAction, message not built");
    return;
  }
  manager->context().veviraWrapper().sendMessage(name, text);
}

// --- Incoming messages ------------------------------------------------------------------------

void ProductInstallManager::processAppsBLMsg(int kind, const std::string& text) {
  if (kind == zzapp::kAppsBLRegistrationAck) {
    AppLog(zevozo::kLogInfo, kProductInstallManagerComponent,
           "Inside processAppsBLMsg, Regsiter ACK received.");
    signal(ackWakeup_);
    // While an error or confirmation is open the peer may be silent because the user is deciding,
    // so the acknowledgement starts no watchdog; the install request that follows does.
    if (!errorShown_.load() && !confirmationPending_.load()) startAppsBLResponseThread();
    return;
  }
  if (kind != zzapp::kAppsBLStatus) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside processAppsBLMsg, undefined MsgType.");
    return;
  }
  if (text.empty()) {
    AppLog(zevozo::kLogError, kProductInstallManagerComponent,
           "Inside processAppsBLMsg, Status Msg Empty.");
    return;
  }
  AppsBLStatusMsg message;
  // A rejected message does not reach resetResponseTimer, so status for another product or command
  // does not hold off the response timeout.
  if (!parseStatusMsg(text, message)) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside processAppsBLMsg, Status Msg Parsing failed");
    return;
  }
  handleInstallStatusMsg(message);
}

// False means that the message is to be dropped, not only that it is malformed: another product
// code, a command other than install and an unknown status name all end this way. Cancelable,
// progress and error code keep the message's defaults when the text lacks them.
bool ProductInstallManager::parseStatusMsg(const std::string& text, AppsBLStatusMsg& message) {
  if (text.empty()) {
    AppLog(zevozo::kLogError, kProductInstallManagerComponent,
           "Inside parseStatusMsg, Msg string is Empty");
    return false;
  }
  zevozo::XMLParser xml;
  if (!xml.initWithXMLString(text)) {
    AppLog(zevozo::kLogError, kProductInstallManagerComponent,
           "Inside parseStatusMsg, Not able to init with XML String");
    return false;
  }
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  const std::string prodCode = manager ? manager->context().config().getProdCode() : "";
  std::string value;
  if (!xml.stringValueForXQuery("/response/prodCode", value) || value != prodCode) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Inside parseStatusMsg, ProdCode is different, no need to process");
    return false;
  }
  std::string command;
  xml.stringValueForXQuery("/response/status/command", command);
  if (command != "install") {
    AppLog(zevozo::kLogInfo, kProductInstallManagerComponent,
           "Inside parseStatusMsg, No Need to handle command : %s", command.c_str());
    return false;
  }
  std::string name;
  xml.stringValueForXQuery("/response/status/status", name);
  AppLog(zevozo::kLogInfo, kProductInstallManagerComponent,
         "Inside parseStatusMsg, status from AppsBL : %s ", name.c_str());
  const int status = statusFromName(name);
  if (status < 0) {
    AppLog(zevozo::kLogInfo, kProductInstallManagerComponent,
           "Inside parseStatusMsg, status not found, ignore case : %s ", name.c_str());
    return false;
  }
  message.status = status;
  // Only the exact text false makes the install non-cancelable; a missing element or other text
  // leaves the default.
  if (xml.stringValueForXQuery("/response/status/cancelable", value) && value == "false")
    message.cancelable = false;
  if (xml.stringValueForXQuery("/response/status/totalProgressPercent", value))
    message.progress = zevozo::StringUtils::getIntFromString(value);
  if (status == kAppsBLNeedConfirmation) {
    if (!xml.nodeExistsXQuery("/response/status/confirmationDetails/confirmationType")) {
      AppLog(zevozo::kLogError, kProductInstallManagerComponent,
             "Inside parseStatusMsg, confirmationType not present");
      return false;
    }
    return parseConfirmationMsg(text, message);
  }
  if (status == kAppsBLFailed &&
      xml.stringValueForXQuery("/response/status/errorDetails/errorCode", value)) {
    message.errorCode = zevozo::StringUtils::getIntFromString(value);
  }
  return true;
}

bool ProductInstallManager::parseConfirmationMsg(const std::string& text,
                                                 AppsBLStatusMsg& message) {
  zevozo::XMLParser xml;
  if (!xml.initWithXMLString(text)) {
    AppLog(zevozo::kLogError, kProductInstallManagerComponent,
           "Inside parseConfirmationMsg, Not able to init with XML inMsgString");
    return false;
  }
  const std::string details = "/response/status/confirmationDetails/";
  ConfirmationDetails found;
  xml.stringValueForXQuery(details + "confirmationID", found.confirmationID);
  xml.stringValueForXQuery(details + "confirmationVersion", found.confirmationVersion);
  xml.stringValueForXQuery(details + "confirmationType", found.confirmationType);
  // The two known types keep the text for the dialog in different places. For another type
  // errorParam stays as it was, and handleConfirmationRequest drops the request.
  if (found.confirmationType == kConflictingProcess) {
    xml.stringValueForXQuery(details + "confirmationBody/conflictingProcessesList",
                             message.errorParam);
  } else if (found.confirmationType == kUninstallInfo) {
    xml.stringValueForXQuery(details + "additionalData/uninstallProductName", message.errorParam);
  }
  int count = 0;
  zevozo::CDNodeList buttons = xml.getNodeListForXQuery(details + "confirmationButtons", &count);
  for (int i = 0; i < count; ++i) {
    std::string buttonText;
    // Each button node is turned back into text and parsed as a document of its own, so that the
    // queries below start at /confirmationButtons and see this button alone. A button that cannot
    // be converted is skipped and does not fail the message.
    if (!xml.getNodeXMLStringOfNode(xml.getNodeAtIndexFromNodeList(buttons, i), buttonText)) {
      AppLog(zevozo::kLogError, kProductInstallManagerComponent,
             "Inside parseConfirmationMsg, Error in getting XML string of buttonNode node");
      continue;
    }
    zevozo::XMLParser button;
    if (!button.initWithXMLString(buttonText)) {
      AppLog(zevozo::kLogError, kProductInstallManagerComponent,
             "Inside parseConfirmationMsg, Not able to init with confirmationButton XML String");
      continue;
    }
    std::string value;
    std::string id;
    // The first button with the value continue and an id wins: given cancel with id 1 and continue
    // with id 2, continueButtonID becomes 2.
    if (button.stringValueForXQuery("/confirmationButtons/value", value) && value == "continue" &&
        button.stringValueForXQuery("/confirmationButtons/id", id)) {
      found.continueButtonID = id;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    confirmation_ = found;
  }
  // Without this id productPerformAction would have nothing to send as confirmationValue, so the
  // request is rejected before a dialog is shown.
  if (found.continueButtonID.empty()) {
    AppLog(zevozo::kLogError, kProductInstallManagerComponent,
           "Inside parseConfirmationMsg, continueButtonID empty");
    return false;
  }
  return true;
}

void ProductInstallManager::handleInstallStatusMsg(const AppsBLStatusMsg& message) {
  if (!isInProductInstallState()) {
    AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
           "Got progress message after product installation is done.");
    return;
  }
  updateCancelButtonState(message.cancelable ? 1 : 0);
  resetResponseTimer();
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  // A progress from 0 to 100 also shows that the install is moving, so an open error or
  // confirmation is withdrawn and a watchdog that the error had ended is started anew. A progress
  // of 42 with an error open, for example, sets the bar to 42 and clears the error. A value
  // outside the range does neither.
  if (message.progress >= 0 && message.progress <= 100) {
    if (manager) manager->view().updateProductProgress(message.progress);
    if (errorShown_.load() || confirmationPending_.load()) {
      if (manager) manager->clearError();
      errorShown_.store(false);
      confirmationPending_.store(false);
      startAppsBLResponseThread();
    }
  }
  // Tested before full progress: a failed status at 100 percent must not move on to post-install.
  // Code 131 raises nothing here, because handleConfirmationRequest shows that error together with
  // the list of processes.
  if (message.status == kAppsBLFailed) {
    if (message.errorCode != kConflictingProcessError)
      showProductInstallError(message.errorCode, "");
    return;
  }
  // Full progress ends the install even if the status is still inProgress. Once the workflow has
  // left the install states, a Completed status that follows is dropped by the check at the top
  // and does not set the state a second time.
  if (message.progress == 100) {
    deregisterFromAppBL();
    setWorkflowState(zzapp::POST_PRODUCT_INSTALL);
    return;
  }
  switch (message.status) {
    case kAppsBLExtracting:
      if (manager) manager->view().updateProductExtractProgress();
      break;
    case kAppsBLCompleted:
    case kAppsBLAlreadyInstalled:
      deregisterFromAppBL();
      setWorkflowState(zzapp::POST_PRODUCT_INSTALL);
      break;
    case kAppsBLNeedConfirmation:
      handleConfirmationRequest(message);
      break;
    default:
      break;
  }
}

void ProductInstallManager::handleConfirmationRequest(const AppsBLStatusMsg& message) {
  // Set before a dialog is shown, so that an install request coming from the dialog finds the flag
  // and is sent as the answer.
  confirmationPending_.store(true);
  const std::string type = confirmation().confirmationType;
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (type == kUninstallInfo) {
    if (!manager) return;
    zzapp::WorkflowContext& context = manager->context();
    std::string text =
        context.viewMediator().getLocalizedString("dud.error.product.interOPConfirmation");
    zevozo::StringUtils::replaceAll(text, "{appName}", context.config().getProductName());
    zevozo::StringUtils::replaceAll(text, "{version}", context.config().getVersion());
    zevozo::StringUtils::replaceAll(text, "{errorParam}", message.errorParam.empty()
                                                              ? std::string("Quillet Reader")
                                                              : message.errorParam);
    manager->setErrorCodeText("C714");
    manager->showConfirmationDialog(text, "dud.error.product.interOPConfirmation.title", "",
                                    zzapp::kErrorSourceNone, "", kContinueOnlyButtons);
    return;
  }
  if (type == kConflictingProcess) {
    if (message.errorParam.empty()) {
      // Without the process list no dialog is shown, so the flag is taken back; left set, the next
      // install request would go out as the answer to a question the user never saw.
      confirmationPending_.store(false);
      AppLog(zevozo::kLogError, kProductInstallManagerComponent,
             "Inside handleInstallStatusMsg, statusMsg.errorParam empty");
      return;
    }
    // The flag stays: the next install request answers the confirmation.
    showProductInstallError(kConflictingProcessError, message.errorParam);
    return;
  }
  confirmationPending_.store(false);
  AppLog(zevozo::kLogWarn, kProductInstallManagerComponent,
         "Inside handleInstallStatusMsg, Dudar not handling confirmationType : %s", type.c_str());
}

void ProductInstallManager::showProductInstallError(int errorCode, const std::string& errorParam) {
  updateCancelButtonState(1);
  // Cleared before the wake-up below: the watchdog then wakes, finds the flag false and ends, so
  // the time the user takes over the dialog is not counted as silence. Signalling first could let
  // it wake, still read true and go back to waiting.
  responseThreadRunning_.store(false);
  // Keeps a late acknowledgement from starting the watchdog while the dialog is open; an install
  // request or a progress from 0 to 100 clears it.
  errorShown_.store(true);
  resetResponseTimer();
  zzapp::WorkflowManager* manager = options_.workflow ? options_.workflow() : nullptr;
  if (!manager) return;
  const ProductInstallErrorDialog dialog =
      errorDialogFor(errorCode, manager->context().isAppleSilicon());
  zzapp::WorkflowManager::ErrorAlert alert;
  alert.messageKey = dialog.messageKey;
  // Takes the button choice of errorDialogFor as a number, not as a yes or no: code 131 passes 2
  // and code 140 passes 0.
  alert.retryable = dialog.buttons;
  alert.codeText = zevozo::StringUtils::intToString(errorCode);
  alert.param = errorParam;
  alert.titleKey = dialog.titleKey;
  alert.appendParams = !errorParam.empty();
  alert.fixes = dialog.fixes;
  alert.source = zzapp::kErrorSourceHelper;
  alert.additionalDescription = dialog.additionalDescription;
  manager->showErrorAlert(alert);
}

}  // namespace zzinstall
