/*
 * Loads the messaging library at run time from a private, verified copy, hands outgoing messages
 * to it and passes incoming ones to the handlers by message name. initialize must succeed before
 * sendMessage has any effect, and the destructor closes the library before it unloads it. The
 * library's callback carries no object, so a slot shared by the whole process names the wrapper
 * that receives. The slot has its own lock, which is taken before a wrapper's lock and never while
 * holding it.
 */
#include "install/VeviraWrapperHelper.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdarg>

#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"
#include "platform/FileTree.h"

namespace zzinstall {

namespace {

const char* const kVeviraWrapperHelperComponent = "VeviraWrapperHelper";

// The one wrapper that receives messages (see the header).
std::mutex veviraReceiverMutex;
VeviraWrapperHelper* veviraReceiver = nullptr;

// The library's log function: the application's log hook, whose callback
// takes the arguments as a list.
void veviraLogThroughAppHook(int level, const char* module, const char* component,
                             const char* tag1, const char* tag2, const char* format, ...) {
  // Without a log callback the line is dropped. Null texts are replaced, so the callback gets ""
  // for a missing component or tag and the application's own module for a missing module.
  if (!format || !AppLogHook.callback) return;
  va_list args;
  va_start(args, format);
  AppLogHook.callback(level, module ? module : AppLogHook.module, component ? component : "",
                      tag1 ? tag1 : "", tag2 ? tag2 : "", format, args);
  va_end(args);
}

// A fresh folder of this process, mode 0700, in the temporary folder.
std::string veviraPrivateParent() {
  std::string tmp;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp)) return "";
  FileUtils::createDirectory(tmp, false);
  // mkdtemp writes the chosen name over the six X characters, so the string must be writable and
  // afterwards holds the real path. An empty result means that no folder could be made.
  std::string pattern = tmp + "/ZZVevira-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

}  // namespace

const char* const VeviraWrapperHelper::kFileName = "VeviraWrapper.dylib";
const char* const VeviraWrapperHelper::kClientName = "BFDI";

VeviraWrapperHelper::VeviraWrapperHelper(VeviraMessageHandlers handlers, std::string libraryPath)
    : handlers_(std::move(handlers)), libraryPath_(std::move(libraryPath)) {}

VeviraWrapperHelper::~VeviraWrapperHelper() {
  closeVevira_fn close = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (library_.isLoaded()) close = close_;
  }
  // Without the lock: a message being delivered may still send. The library
  // stops delivering before it returns; only then is the slot cleared, so no
  // message can reach a wrapper that is going.
  if (close) close();
  {
    // Taking the slot's lock waits for a delivery still in its handler. The slot is cleared only
    // if it names this wrapper, so another one that has taken it since keeps receiving.
    std::lock_guard<std::mutex> receiver(veviraReceiverMutex);
    if (veviraReceiver == this) veviraReceiver = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The order matters: the library was loaded from the copy, and the copy lies in the private
  // folder, so each goes before the thing it depends on.
  library_.unload();
  copy_.reset();
  // Forgotten only once gone: a stop by signal during the removal takes the rest.
  if (!privateParent_.empty()) {
    zzplatform::RemoveTree(privateParent_);
  }
  privateParentLeftover_.forget();
}

// Any failing step gives "", which loadVerifiedCopy reports as a missing file.
std::string VeviraWrapperHelper::defaultLibraryPath() {
  std::string path;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kDesktopCommon, path) ||
      !FileUtils::appendPathComponent(path, "RQN") ||
      !FileUtils::appendPathComponent(path, kFileName)) {
    return "";
  }
  return path;
}

// Called with this wrapper's lock held. A library loaded by an earlier attempt is used again, and
// so is the private folder, which is made only once. The copy is loaded and not the path given, so
// the file that was checked is the one that runs even if the original is replaced in the meantime.
bool VeviraWrapperHelper::loadVerifiedCopy(const std::string& path) {
  if (library_.isLoaded()) return true;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    AppLog(zevozo::kLogWarn, kVeviraWrapperHelperComponent,
           "Could not load library %s : Error : %s", kFileName, "no such file");
    return false;
  }
  if (privateParent_.empty()) {
    privateParent_ = veviraPrivateParent();
    if (!privateParent_.empty()) privateParentLeftover_.adopt(privateParent_);
  }
  copy_ = std::make_unique<zevozo::VerifiedComponentCopy>();
  // Without a private folder no copy is tried; the result is set directly to a failure, which the
  // log below names "no private copy".
  const int checked = privateParent_.empty() ? zevozo::kVerifiedCopyUnsafeFolder
                                             : copy_->init(path, privateParent_);
  if (checked != zevozo::kVerifiedCopyOk) {
    AppLog(zevozo::kLogWarn, kVeviraWrapperHelperComponent,
           "Could not load library %s : Error : %s", kFileName,
           checked == zevozo::kVerifiedCopyVerificationFailed ? "signature check failed"
           : checked == zevozo::kVerifiedCopyNotMaker         ? "not signed by the maker"
                                                              : "no private copy");
    copy_.reset();
    return false;
  }
  if (!library_.load(copy_->path())) {
    // dlerror forgets its text once it has been read, so it is called once and the result kept for
    // both the test and the log.
    const char* error = ::dlerror();
    if (error) {
      AppLog(zevozo::kLogWarn, kVeviraWrapperHelperComponent,
             "Could not load library %s : Error : %s", kFileName, error);
    }
    copy_.reset();
    return false;
  }
  return true;
}

bool VeviraWrapperHelper::initialize() {
  AppLog(zevozo::kLogDebug, kVeviraWrapperHelperComponent, "initialize VeviraWrapper");
  {
    // Messages may arrive as soon as the library is registered. The slot is
    // taken before, never under, this wrapper's lock: a delivery holds the
    // slot's lock and its handler may send, which takes this wrapper's lock.
    std::lock_guard<std::mutex> receiver(veviraReceiverMutex);
    // The last wrapper to call this becomes the receiver, even if it was initialized before. The
    // slot stays taken when a later step fails, until the destructor clears it or another wrapper
    // takes it.
    veviraReceiver = this;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized_) {
    AppLog(zevozo::kLogDebug, kVeviraWrapperHelperComponent, "Already initialized. return");
    return true;
  }
  if (!loadVerifiedCopy(libraryPath_.empty() ? defaultLibraryPath() : libraryPath_)) return false;

  // All three functions are looked up before the library is started, so it never runs without a
  // way to send or to close it. After a failure initialized_ stays false, and another call repeats
  // the lookup on the library already loaded.
  initialize_ = reinterpret_cast<initializeVevira_fn>(library_.getSymbol(VEVIRA_SYMBOL_INITIALIZE));
  if (!initialize_) {
    AppLog(zevozo::kLogError, kVeviraWrapperHelperComponent,
           "Could not get handle to %s lib function initializeVevira() !", kFileName);
    return false;
  }
  close_ = reinterpret_cast<closeVevira_fn>(library_.getSymbol(VEVIRA_SYMBOL_CLOSE));
  if (!close_) {
    AppLog(zevozo::kLogError, kVeviraWrapperHelperComponent,
           "Could not get handle to %s lib function closeVevira() !", kFileName);
    return false;
  }
  send_ = reinterpret_cast<sendMessage_fn>(library_.getSymbol(VEVIRA_SYMBOL_SEND_MESSAGE));
  if (!send_) {
    AppLog(zevozo::kLogError, kVeviraWrapperHelperComponent,
           "Could not get handle to %s lib function sendMessage() !", kFileName);
    return false;
  }
  if (initialize_(&veviraLogThroughAppHook, kClientName, &VeviraWrapperHelper::onVeviraMessage) !=
      0) {
    AppLog(zevozo::kLogError, kVeviraWrapperHelperComponent,
           "%s lib function initializeVevira() returned error!", kFileName);
    return false;
  }
  initialized_ = true;
  return true;
}

void VeviraWrapperHelper::sendMessage(const std::string& name, const std::string& data) {
  sendMessage_fn send = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pointer is read under the lock. The call itself runs without it, because a handler
    // that sends while another send is under way would otherwise have to wait for this lock.
    if (initialized_) send = send_;
  }
  if (!send) {
    AppLog(zevozo::kLogError, kVeviraWrapperHelperComponent, "Not initialized: %s not sent",
           name.c_str());
    return;
  }
  // The record lives for the call only; the library copies what it keeps.
  auto message = std::make_unique<VeviraOutgoingMessage>();
  message->messageName = name.c_str();
  message->messageData = data.c_str();
  message->targetName = "CDCS";
  message->reservedText = "";
  message->reservedFlag = 0;
  AppLog(zevozo::kLogInfo, kVeviraWrapperHelperComponent, "sending Msg to AppsBL %s", name.c_str());
  send(message.get());
}

// The lock is held while the handler runs, so the receiver cannot finish its destructor in the
// middle of a delivery. A handler must therefore not destroy the receiving wrapper or call
// initialize, as both take this lock again on the same thread. Null name or data is read as "".
void VeviraWrapperHelper::onVeviraMessage(VeviraIncomingMessage* message) {
  if (!message) return;
  const std::string name = message->messageName ? message->messageName : "";
  const std::string data = message->messageData ? message->messageData : "";
  AppLog(zevozo::kLogTrace, kVeviraWrapperHelperComponent, "Msg received: %s  !", name.c_str());
  AppLog(zevozo::kLogTrace, kVeviraWrapperHelperComponent, "Msg data: %s  !", data.c_str());
  std::lock_guard<std::mutex> receiver(veviraReceiverMutex);
  if (veviraReceiver) veviraReceiver->dispatch(name, data);
}

// Names must match exactly; other messages, and those without a handler, are dropped. An
// acknowledgement reaches appsBLMessage as kind 0 with its data left out, a status as kind 1 with
// its data unchanged.
void VeviraWrapperHelper::dispatch(const std::string& name, const std::string& data) {
  if (name == kVeviraProductDeploymentEvent) {
    if (handlers_.productDeploymentEvent) handlers_.productDeploymentEvent(data);
  } else if (name == kVeviraAppsUILoaded) {
    if (handlers_.appsUILoaded) handlers_.appsUILoaded();
  } else if (name == kVeviraRegistrationAck) {
    if (handlers_.appsBLMessage) handlers_.appsBLMessage(0, "");
  } else if (name == kVeviraStatus) {
    if (handlers_.appsBLMessage) handlers_.appsBLMessage(1, data);
  }
}

}  // namespace zzinstall
