/*
 * Connects the installer's window process, the parent, with its elevated child over one CommBridge
 * channel, and applies what arrives to the GatewayHost. InitMessageGateway works out the role of
 * the process, launches the child or checks the parent, and starts one worker thread. The worker
 * opens the channel, makes the opening moves of its role and then polls for packets, which
 * handlePacket passes on. Outgoing messages mostly go through sendPacket on the caller's thread,
 * which waits a short while for the worker to report the connection. Atomic flags carry the state
 * between the threads; mutex_ guards the channel name and the failure suffix, and workerMutex_ the
 * start and join of the worker.
 */
#include "app/gateways/ChannelMessageGateway.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "app/ports/FeaturesDataPort.h"
#include "app/ports/HelperToolCommunicatorPort.h"
#include "app/IngestWrapper.h"
#include "app/ports/LctWorkflowHandlerPort.h"
#include "app/ZozovWrapper.h"
#include "core/CommandLineParser.h"
#include "core/CryptUtils.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/CodeSignature.h"
#include "platform/ConsoleUser.h"
#include "platform/ProcessTable.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

const char* const kChannelMessageGatewayComponent = "MessageGateway";
const char* const kGatewayElevation = "Elevation+SSO";
// Ten waits of 100 ms: a message is held back for about one second at most while the channel is
// not connected.
const int kSendWaits = 10;
const int kSendWaitMs = 100;

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string newPipeName() {
  std::string uuid;
  zevozo::StringUtils::generateUUIDString(uuid);
  return uuid;
}

// One element's text; false (and "") when the element is missing.
bool readElement(zevozo::XMLParser& parser, const std::string& query, std::string& out) {
  // Clearing matters because readInitMessage reads many elements into one string: a missing
  // element would otherwise pass on the value of the one before it.
  out.clear();
  return parser.nodeExistsXQuery(query) && parser.stringValueForXQuery(query, out);
}

// Takes digits only, nine at most: 999999999 is below the 32-bit limit of 2147483647, so atoi
// cannot overflow. "-1", "12a" and "0" are all refused, and only a positive number gets as far as
// a /proc path.
bool parsePid(const std::string& text, pid_t& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = static_cast<pid_t>(std::atoi(text.c_str()));
  return out > 0;
}

// Compares device and inode instead of the text of the paths, so two names for one file match.
// False when either file cannot be read.
bool sameGatewayFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// Starts with a fresh UUID as the channel's name. In the child, InitMessageGateway replaces it
// with the name from the command line.
ChannelMessageGateway::ChannelMessageGateway(GatewayHost& host, GatewaySettings settings)
    : host_(host), settings_(std::move(settings)), pipeName_(newPipeName()) {
  // The channel's name is this install's own: its files go with it.
  bridge_.setFifoCleanup(zevozo::CommBridge::kRemoveFifosOnClose);
}

// The worker uses the bridge and this object, so it must have ended before the pipes are closed
// and the files removed. The join lasts until the worker leaves its loop, through a stop request,
// a read error or a packet that ends the conversation.
ChannelMessageGateway::~ChannelMessageGateway() {
  waitForChannelEnd();
  if (bridge_.isInitialised()) bridge_.closePipes();
  bridge_.removeFifos();
}

// Follows the process to its executable, verifies the signature of the component that file belongs
// to, and then asks whether the chain names the expected signing authority. If a step fails, the
// answer is false; a process that has already ended fails at the first one.
bool ChannelMessageGateway::IsMakerSignedProcess(pid_t pid) {
  std::string executable;
  if (!zzplatform::ReadProcessExecutable(pid, &executable)) return false;
  const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
  // The path must still name the running file after the check, so that a
  // file swapped in under that name is not what was vouched for.
  if (!sameGatewayFile(executable, exeLink)) return false;
  std::string chain;
  // The order counts: the verification fills in chain, and the authority is judged only once the
  // signature holds.
  const bool valid =
      !zevozo::CryptUtils::isCodeSignVerificationFailed(zzplatform::SignedComponentOf(executable),
                                                        chain) &&
      zevozo::CryptUtils::isZaruzSigningAuthority(chain);
  return valid && sameGatewayFile(executable, exeLink);
}

// Returns a copy made under the lock, because the worker may set a new suffix at the same time.
std::string ChannelMessageGateway::getFailureSuffix() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failureSuffix_;
}

void ChannelMessageGateway::setFailureSuffix(const std::string& suffix) {
  std::lock_guard<std::mutex> lock(mutex_);
  failureSuffix_ = suffix;
}

std::string ChannelMessageGateway::getPipeName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pipeName_;
}

// Reports one event to both services: the first gets only its name, the second the full set of
// fields.
void ChannelMessageGateway::sendAnalytics(const char* name, const char* subcategory,
                                          const char* type, const char* subtype,
                                          const char* value) {
  host_.zozov().sendServiceEvent(name);
  host_.ingest().sendEvent(name, subcategory, type, subtype, value, {});
}

void ChannelMessageGateway::sendInitFailure(const char* subcategory, const char* description) {
  host_.zozov().sendServiceEvent("zov-init-failure");
  host_.ingest().sendErrorEvent("zov-init-failure", subcategory, "binary", 1, "rez", description,
                                0, {});
}

// --- Set-up ---------------------------------------------------------------------

bool ChannelMessageGateway::InitMessageGateway(const std::vector<std::string>& arguments) {
  // A repeated call reports success, whether set-up is complete or, in the window's process, still
  // under way, so it never launches a second child.
  if (initialised_.load()) {
    AppLog(zevozo::kLogWarn, kChannelMessageGatewayComponent,
           "Already initialized MessageGateway.");
    return true;
  }
  const bool root = host_.isRoot();
  const bool child = host_.isChild();
  if (!root && !child) {
    // exchange tests and sets in one step, so of two threads calling at once only one goes on to
    // launch. The failure paths of the launch clear the flag again, which lets the caller retry.
    if (launchingChild_.exchange(true)) {
      AppLog(zevozo::kLogWarn, kChannelMessageGatewayComponent, "Already launching Child Process.");
      return true;
    }
  }
  zevozo::CommandLineParser commandLine;
  // The first entry takes the place of the program name. The others point into arguments, which
  // outlives the parsing.
  std::vector<const char*> argv = {"Install"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  commandLine.parseCommandLine(static_cast<int>(argv.size()), argv.data());
  std::string pipeName;
  // The child learns its parent's channel this way. The name must be stored before startWorker,
  // because the worker reads it when it opens the channel.
  if (commandLine.getOptionValue("pipename", pipeName)) {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeName_ = pipeName;
  }

  // Four cases follow from the two flags. A child without root is an error; root without a parent
  // does the work itself and needs no channel; a process that is neither launches the child; one
  // that is both is that child and checks its parent.
  if (child && !root) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
           "Not admin and child process. Error case.");
    sendInitFailure(kGatewayElevation, "not-admin-and-child");
    return false;
  }
  if (root && !child) {
    if (!host_.isVuzMode()) host_.helperTool().blessHelperTool();
    sendAnalytics("zov-security-prompt-skipped", kGatewayElevation, "check", "elevated-security",
                  "skipped");
    AppLog(zevozo::kLogInfo, kChannelMessageGatewayComponent,
           "Admin and not child process. No need for IPC");
    return true;
  }

  if (!child) {
    sendAnalytics("zov-security-prompt", kGatewayElevation, "check", "elevated-security",
                  "required");
    // A false result is treated as the user's refusal. The suffix is left for whoever reports the
    // failure, and no worker is started, since nobody would open the other end.
    if (!host_.helperTool().launchElevatedChild(*this)) {
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
             "User cancelled on the elevation prompt.");
      sendAnalytics("zov-security-prompt-no", kGatewayElevation, "input", "credentials", "no");
      setFailureSuffix("-processLaunchFailed");
      launchingChild_.store(false);
      return false;
    }
    AppLog(zevozo::kLogInfo, kChannelMessageGatewayComponent,
           "User provided credentials on the elevation prompt.");
    sendAnalytics("zov-security-prompt-yes", kGatewayElevation, "input", "credentials", "yes");
    if (!startWorker()) {
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
             "Failed to start listening to IPC Packets.");
      sendInitFailure("Boot Strap", "listen-ipc-failed");
      setFailureSuffix("-listenIPCThreadFailed");
      launchingChild_.store(false);
      return false;
    }
  } else {
    AppLog(zevozo::kLogTrace, kChannelMessageGatewayComponent, "Validating parent process");
    std::string pidText;
    pid_t parent = -1;
    // parsePid runs only when the option is there. If either fails, the parent counts as invalid
    // and the checks below are skipped.
    bool valid = commandLine.getOptionValue("pid", pidText) && parsePid(pidText, parent);
    if (valid) {
      // Watched whatever its check finds, a failed one included: the channel's
      // waits (its open, and the delivery of "InvalidParent") end as soon as
      // the window has gone, rather than keep a root process for a window
      // that ended while this one started.
      parentPid_ = parent;
      bridge_.watchPeerProcess(parent);
      struct stat st {};
      // The owner of /proc/<pid> is the user the process runs as, so this one call shows both that
      // the parent still exists and whom to serve.
      valid = ::stat(("/proc/" + std::to_string(parent)).c_str(), &st) == 0;
      if (valid) {
        // Kept for checkChannelOwner, which the worker calls later, so it must be set before the
        // worker starts.
        parentUid_ = st.st_uid;
        // The FIFOs this process makes go to the user it serves.
        zzplatform::SetServedUid(st.st_uid);
      }
      // A check given in the settings takes the place of the signature check. Neither runs for a
      // parent that has already gone.
      valid = valid && (settings_.checkParentExecutable ? settings_.checkParentExecutable(parent)
                                                        : IsMakerSignedProcess(parent));
    }
    if (!valid)
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
             "Parent process validation failed for pid %s", pidText.c_str());
    // Must be stored before the worker starts, because the worker reads it to choose between the
    // normal loop and the "InvalidParent" answer.
    parentValid_.store(valid);
    if (!startWorker()) {
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
             "Failed to start listening to IPC Packets.");
      sendInitFailure("Boot Strap", "listen-ipc-failed");
      return false;
    }
    if (!valid) {
      // Root does nothing for a parent it could not check: the worker tells
      // it so, and this process ends before any of the install starts.
      waitForChannelEnd();
      return false;
    }
  }
  AppLog(zevozo::kLogDebug, kChannelMessageGatewayComponent,
         "Successfully initialized MessageGateway.");
  launchingChild_.store(false);
  initialised_.store(true);
  return true;
}

bool ChannelMessageGateway::startWorker() {
  // The lock joins the test and the start into one step, so two callers cannot create two workers.
  // One that is already there counts as success.
  std::lock_guard<std::mutex> lock(workerMutex_);
  if (worker_.hasThread()) return true;
  // Set before the thread exists: set afterwards, it could overwrite the state the worker has
  // already reported.
  connectionState_.store(kGatewayConnecting);
  // The lambda captures nothing and gets the object as its argument. The object must outlive the
  // thread, which the join in the destructor ensures.
  if (!worker_.createThread(
          [](void* self) { static_cast<ChannelMessageGateway*>(self)->workerLoop(); }, this)) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "Failed to start the worker Thread");
    connectionState_.store(kGatewayInactive);
    return false;
  }
  return true;
}

void ChannelMessageGateway::waitForChannelEnd() {
  AppLog(zevozo::kLogDebug, kChannelMessageGatewayComponent,
         "Waiting for IPC channel to terminate.");
  // The lock is held through the join, so a startWorker call from another thread waits for the old
  // worker to go. The worker itself must never call this: it would wait for its own end.
  std::lock_guard<std::mutex> lock(workerMutex_);
  if (worker_.hasThread()) worker_.joinThread();
}

// --- The worker -------------------------------------------------------------------

bool ChannelMessageGateway::checkChannelOwner() {
  // Both FIFOs must belong to the user that the parent's /proc entry showed. lstat does not follow
  // links, so a symbolic link is judged by its own owner, and a file that cannot be examined
  // counts as foreign.
  const std::string base = bridge_.pipePath();
  for (const char* end : {"_IN", "_OUT"}) {
    struct stat st {};
    if (::lstat((base + end).c_str(), &st) != 0 || st.st_uid != parentUid_) return false;
  }
  return true;
}

// The body of the worker thread, from opening the channel to closing it. The parent begins by
// sending what the child needs; the child begins by making sure of its parent. After that both run
// the same polling loop.
void ChannelMessageGateway::workerLoop() {
  const bool child = host_.isChild();
  const int opened =
      bridge_.initCommBridge(child ? 3 : 1, getPipeName(), true, settings_.openTimeoutMs);
  // Result 5 is let through as well as 0; anything else ends the worker before the conversation
  // starts.
  if (opened != 0 && opened != 5) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "Error initializing IPC");
    // The suffix grows by parts: result 7 with the permission text "1777" gives
    // "-commBridgeInitFailed-7-1777", and without a permission text "-commBridgeInitFailed-7".
    std::string suffix = "-commBridgeInitFailed-" + std::to_string(opened);
    const std::string permission = host_.tmpPermission();
    if (!permission.empty()) suffix += "-" + permission;
    setFailureSuffix(suffix);
    connectionState_.store(kGatewayInactive);
    return;
  }
  // Must come before the sends below. sendPacket waits for this state, and as the sends run on
  // this same thread, nothing else would set it meanwhile.
  connectionState_.store(kGatewayConnected);
  if (!child) {
    sendInitMessage();
    // The child's first requests (its analytics) go out before the main
    // screen hands everything over: the proxy credentials go with the init.
    sendProxyData();
  } else {
    // The owner can be checked only now that the channel is open and its files exist. A mismatch
    // takes the same way out as a parent that failed its first check.
    if (parentValid_.load() && !checkChannelOwner()) {
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
             "The IPC channel does not belong to the parent's user");
      parentValid_.store(false);
    }
    if (!parentValid_.load()) {
      zevozo::CBPacket packet;
      packet.type = kGatewayInvalidParent;
      packet.id = zevozo::kCBNoPacketId;
      packet.data = "InvalidParent";
      // Written straight to the bridge: sendPacket refuses until initialised_ is set, and
      // InitMessageGateway does not set it for a parent it has refused.
      bridge_.WritePacket(packet);
      connectionState_.store(kGatewayInactive);
      // The parent reads only once its own end is open: this end stays until
      // the parent has ended the conversation (or the open time is over), so
      // that the packet is not lost with the channel.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.openTimeoutMs);
      zevozo::CBPacket answer;
      // Ends on a read error, an error packet or the deadline. Whatever else arrives is read and
      // dropped, so nothing a refused parent sends is acted on. The steady clock keeps the
      // deadline right when the system time is changed.
      for (int read; (read = bridge_.ReadPacket(answer)) >= 0 &&
                     !(read == 0 && answer.type == zevozo::kCBErrorPacketType) &&
                     std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.pollMs));
      }
      bridge_.closeBridge();
      return;
    }
  }
  // A stop request is noticed between packets, after the current read and at most one pause of
  // pollMs. A positive read result is neither an error nor a packet, so the loop just pauses and
  // reads again.
  while (!host_.isStopRequested()) {
    zevozo::CBPacket packet;
    const int result = bridge_.ReadPacket(packet);
    if (result < 0) {
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "Error reading packet : %d",
             result);
      setFailureSuffix("-commBridgeIPCFailed-" + std::to_string(result));
      connectionState_.store(kGatewayInactive);
      break;
    }
    // False means that the conversation is over and endConversation has already closed the pipes,
    // so reading on would be pointless.
    if (result == 0 && !handlePacket(packet)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(settings_.pollMs));
  }
  if (bridge_.closeBridge() == 0)
    AppLog(zevozo::kLogTrace, kChannelMessageGatewayComponent, "Successfully closed IPC channel");
}

// Runs on the worker when the other side ends the conversation or refuses its parent. Going
// inactive makes later sendPacket calls give up instead of writing to closed pipes.
void ChannelMessageGateway::endConversation() {
  bridge_.closePipes();
  AppLog(zevozo::kLogInfo, kChannelMessageGatewayComponent, "Error CB_PktID_Terminate");
  setFailureSuffix("-commBridgeIPCFailed");
  connectionState_.store(kGatewayInactive);
}

// Returns false only for the two types that end the conversation. Unknown types and refused
// messages are logged and passed over, so one of them does not stop the worker.
bool ChannelMessageGateway::handlePacket(const zevozo::CBPacket& packet) {
  switch (packet.type) {
    case kGatewayInit:
      // The init message goes from the parent to the child only; a parent that receives one
      // ignores it and keeps its own values.
      if (host_.isChild()) readInitMessage(packet.data);
      return true;
    case kGatewayPageMessage:
      receiveViewMessage(packet.data, true);
      return true;
    case kGatewayViewCommand:
      receiveViewMessage(packet.data, false);
      return true;
    case kGatewayChannelEnd:
    case kGatewayInvalidParent:
      endConversation();
      return false;
    case kPacketWorkflowStatus:
      host_.receiveWorkflowStatus(packet.data);
      return true;
    case kGatewayProxyData:
      receiveProxyData(packet.data);
      return true;
    case kPacketProgress:
      host_.receiveProgress(packet.data);
      return true;
    case kGatewayRuvVersion:
      host_.setRuvVersion(packet.data);
      return true;
    case kGatewayLctManifestUrl:
    case kGatewayStartLogCollection:
      // Both only ever go from the child to the parent. In the child they
      // would come from the user's process and make root download from a
      // place the user chose; the child's service addresses are its own
      // root-owned configuration's.
      if (host_.isChild()) {
        AppLog(zevozo::kLogWarn, kChannelMessageGatewayComponent,
               "Refused IPC message %d: it only goes from the child to the parent", packet.type);
        return true;
      }
      if (packet.type == kGatewayStartLogCollection) {
        host_.lctWorkflowHandler().startLctWorkflow(packet.data);
      } else if (!packet.data.empty()) {
        host_.featuresData().setLctManifestUrl(packet.data);
      }
      return true;
    default:
      AppLog(zevozo::kLogInfo, kChannelMessageGatewayComponent, "Unhandled IPC message: %d",
             packet.type);
      return true;
  }
}

// --- Sending -------------------------------------------------------------------------

int ChannelMessageGateway::sendPacket(int type, const std::string& text) {
  // Sending starts only once set-up is complete; until then the message is dropped with
  // kGatewayNotReady, not kept for later.
  if (!initialised_.load()) return kGatewayNotReady;
  if (host_.isRoot() && !host_.isChild()) return 0;
  // Gives the worker time to open the channel, looking again every 100 ms. If the state is still
  // not connected after the last wait, the message is given up.
  for (int i = 0; i < kSendWaits && connectionState_.load() != kGatewayConnected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSendWaitMs));
  }
  if (connectionState_.load() != kGatewayConnected) return kGatewayNotReady;
  zevozo::CBPacket packet;
  packet.type = type;
  packet.id = zevozo::kCBNoPacketId;
  packet.data = text;
  return bridge_.WritePacket(packet);
}

// Collects what the child needs to carry on this install as the same session and user. The element
// names must match those readInitMessage asks for, so a rename has to be made in both. Returns ""
// when the document cannot be started.
std::string ChannelMessageGateway::buildInitMessage() {
  zevozo::XMLParser parser;
  std::string xml;
  if (!parser.initWithXMLString("<init></init>")) return xml;
  zevozo::CDNode root = nullptr;
  if (!parser.getRootNode(root)) return xml;
  const UserProfileFields user = host_.userProfileFields();
  std::string created;
  // The call fills in created, so it must come before the list is built; anything but "true" is
  // sent on as "false".
  const std::string contextGuid = host_.contextGuidWithInitFlag(created);
  FeaturesData& features = host_.featuresData();
  const std::string ruvVersion = host_.ruvVersion();
  const std::pair<const char*, std::string> items[] = {
      {"tempLocation", host_.tempExtractionFolder()},
      {"installHelperPipeName", host_.installHelperPipeName()},
      {"sessionId", host_.sessionGuid()},
      {"isEDTWorkflow", host_.edtWorkflow()},
      {"isStubMode", boolText(host_.isStubMode())},
      {"ruvVersion", ruvVersion},
      {"userGuid", user.userGuid},
      {"userServiceLevel", user.serviceLevel},
      {"userServiceCode", user.serviceCode},
      {"countryCode", user.countryCode},
      {"contextGUID", contextGuid},
      {"contextInit", created == "true" ? "true" : "false"},
      {"enableLCT", boolText(features.isLctEnabled())},
      {"precheckLctConsent", boolText(features.isLctConsentPrechecked())},
      {"lctErrorCodeList", features.getLctErrorCodeList()},
      {"installHelperKey", host_.installHelperKey()},
  };
  for (const auto& item : items) {
    // Only the version is left out when empty. The other items are sent even when empty, and
    // readInitMessage decides for each what an empty text means.
    if (std::string(item.first) == "ruvVersion" && item.second.empty()) continue;
    parser.createChildNodeWithNameAndValue(item.first, item.second, root);
  }
  parser.getXMLString(xml);
  return xml;
}

void ChannelMessageGateway::sendInitMessage() {
  if (host_.isChild()) return;
  sendPacket(kGatewayInit, buildInitMessage());
}

// fromView survives the trip as the packet type: true goes out as kGatewayPageMessage, and
// handlePacket at the other end turns that back into true for receiveViewMessage. Only the
// message's name is logged, not its data.
void ChannelMessageGateway::sendToOtherViewMediator(const std::string& message,
                                                    const std::string& data, bool fromView) {
  AppLog(zevozo::kLogInfo, kChannelMessageGatewayComponent,
         "Sending message to other viewMediator: '%s' fromView:%d", message.c_str(),
         fromView ? 1 : 0);
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string xml;
  if (!parser.initWithXMLString("<msg></msg>") || !parser.getRootNode(root) ||
      !parser.createChildNodeWithNameAndValue("message", message, root) ||
      !parser.createChildNodeWithNameAndValue("data", data, root) || !parser.getXMLString(xml)) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent,
           "Failed to build the message for the other viewMediator");
    return;
  }
  sendPacket(fromView ? kGatewayPageMessage : kGatewayViewCommand, xml);
}

void ChannelMessageGateway::sendProxyData() {
  // Each pair goes with the one proxy it belongs to ("scheme://host:port",
  // never credentials). The parent sends one message for each proxy it hands
  // the child (the child's command line has them, the credentials never),
  // with the pair it holds for that proxy or none; the child sends the pair
  // the user typed at its prompt, with the proxy that prompt was for.
  std::vector<ProxyCredentials> messages;
  // The child, and a parent with nothing to hand over, falls back to the single pair the host
  // holds, so the loop always has at least one entry. A parent that hands over two proxies sends
  // two messages.
  if (!host_.isChild()) messages = host_.handedOverProxyCredentials();
  if (messages.empty()) messages.push_back(host_.proxyCredentials());
  for (const ProxyCredentials& credentials : messages) {
    zevozo::XMLParser parser;
    zevozo::CDNode root = nullptr;
    std::string xml;
    if (!parser.initWithXMLString("<proxydata></proxydata>") || !parser.getRootNode(root) ||
        !parser.createChildNodeWithNameAndValue("username", credentials.userName, root) ||
        !parser.createChildNodeWithNameAndValue("password", credentials.password, root) ||
        !parser.createChildNodeWithNameAndValue("remember", boolText(credentials.remember), root) ||
        !parser.createChildNodeWithNameAndValue("proxy", credentials.proxy, root) ||
        !parser.getXMLString(xml)) {
      AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "Failed to build the proxy data");
      return;
    }
    sendPacket(kGatewayProxyData, xml);
  }
}

void ChannelMessageGateway::setRuvVersion(const std::string& version) {
  // The host keeps the version before it is sent, so both processes end up with the same one. The
  // receiving side sets it on its host directly and not through this method; otherwise the message
  // would go back and forth without end.
  host_.setRuvVersion(version);
  sendPacket(kGatewayRuvVersion, version);
}

void ChannelMessageGateway::setLctManifestUrl(const std::string& url) {
  // Only the child sends the address, since handlePacket in a child refuses this type. Both roles
  // also store it in their own features data.
  if (host_.isChild()) sendPacket(kGatewayLctManifestUrl, url);
  host_.featuresData().setLctManifestUrl(url);
}

void ChannelMessageGateway::startLogCollection() {
  // The code comes from this process's host before the roles part, so a collection that the child
  // asks for runs in the parent with the child's error code.
  const std::string code = host_.logCollectionErrorCode();
  if (host_.isChild()) {
    sendPacket(kGatewayStartLogCollection, code);
  } else {
    host_.lctWorkflowHandler().startLctWorkflow(code);
  }
}

// --- Receiving -----------------------------------------------------------------------

void ChannelMessageGateway::readInitMessage(const std::string& xml) {
  // Text that is not XML changes nothing. Otherwise the elements are applied one by one, and a
  // missing one mostly leaves the host's value as it is; the four user fields further down are the
  // exception.
  zevozo::XMLParser parser;
  if (!parser.initWithXMLString(xml)) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "The init message is not XML");
    return;
  }
  std::string value;
  if (readElement(parser, "/init/installHelperPipeName", value)) {
    host_.setInstallHelperPipeName(value);
  }
  // An empty key is passed over, so it cannot wipe out one the host already has.
  if (readElement(parser, "/init/installHelperKey", value) && !value.empty()) {
    host_.setInstallHelperKey(value);
  }
  if (readElement(parser, "/init/sessionId", value)) host_.setSessionGuid(value);
  if (readElement(parser, "/init/isEDTWorkflow", value)) host_.setEdtWorkflow(value);
  // The message can only switch stub mode on: "false" or a missing element leaves the mode as it
  // was.
  if (readElement(parser, "/init/isStubMode", value) && value == "true") host_.setStubMode(true);
  if (readElement(parser, "/init/ruvVersion", value) && !value.empty()) host_.setRuvVersion(value);

  // The results of these four reads are ignored on purpose: a missing element leaves value empty,
  // and the empty text is passed on as the field's value.
  readElement(parser, "/init/userGuid", value);
  host_.zozov().setUserGuid(value);
  host_.ingest().setUserGuid(value);
  readElement(parser, "/init/userServiceLevel", value);
  host_.ingest().setUserServiceLevel(value);
  readElement(parser, "/init/userServiceCode", value);
  host_.ingest().setUserServiceCode(value);
  readElement(parser, "/init/countryCode", value);
  host_.zozov().setCountryCode(value);
  host_.ingest().setCountryCode(value);

  std::string guid;
  std::string created;
  const bool hasGuid = readElement(parser, "/init/contextGUID", guid);
  readElement(parser, "/init/contextInit", created);
  // The flag counts only together with a GUID; a contextInit on its own is ignored.
  if (hasGuid) host_.setContextGuid(guid, created == "true" ? "true" : "false");

  FeaturesData& features = host_.featuresData();
  if (readElement(parser, "/init/enableLCT", value)) features.setLctEnabled(value == "true");
  if (readElement(parser, "/init/precheckLctConsent", value)) {
    features.setLctConsentPrechecked(value == "true");
  }
  if (readElement(parser, "/init/lctErrorCodeList", value)) features.setLctErrorCodeList(value);
}

void ChannelMessageGateway::receiveViewMessage(const std::string& xml, bool fromView) {
  zevozo::XMLParser parser;
  std::string message;
  std::string data;
  if (!parser.initWithXMLString(xml)) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "The view message is not XML");
    return;
  }
  parser.stringValueForXQuery("/msg/message", message);
  parser.stringValueForXQuery("/msg/data", data);
  AppLog(zevozo::kLogInfo, kChannelMessageGatewayComponent,
         "Message received from other viewMediator: '%s' fromView:%d", message.c_str(),
         fromView ? 1 : 0);
  zzui::ViewMediatorBase* mediator = host_.viewMediator();
  // Without a mediator there is nobody to take the message, so it is dropped after being logged.
  if (!mediator) return;
  // A page message is handled as if this process's own view had sent it; a command goes the other
  // way, out to this process's view.
  if (fromView) {
    mediator->onMessageFromView(message, data);
  } else {
    mediator->sendToView(message, data);
  }
}

void ChannelMessageGateway::receiveProxyData(const std::string& xml) {
  zevozo::XMLParser parser;
  if (!parser.initWithXMLString(xml)) {
    AppLog(zevozo::kLogError, kChannelMessageGatewayComponent, "The proxy data is not XML");
    return;
  }
  ProxyCredentials credentials;
  std::string remember;
  parser.stringValueForXQuery("//username", credentials.userName);
  parser.stringValueForXQuery("//password", credentials.password);
  parser.stringValueForXQuery("//remember", remember);
  parser.stringValueForXQuery("//proxy", credentials.proxy);
  // Only the exact text "true" counts, so a missing or misspelt element means that the pair is not
  // to be remembered.
  credentials.remember = remember == "true";
  // The host holds the pair for the proxy named with it, and no other.
  host_.setProxyCredentials(credentials);
  // The window keeps its own pairs: one typed at the child's prompt is the
  // child's.
  if (!host_.isChild()) return;
  // The child hands the pair to its mediator, when it has one, and to both event services. These
  // three get the name and password without the proxy; only the host receives the proxy they
  // belong to.
  if (zzui::ViewMediatorBase* mediator = host_.viewMediator()) {
    mediator->setProxyCredentials(credentials.userName, credentials.password);
  }
  host_.ingest().setProxyCredentials(credentials.userName, credentials.password);
  host_.zozov().setProxyCredentials(credentials.userName, credentials.password);
}

}  // namespace zzapp
