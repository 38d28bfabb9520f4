/*
 * Lets two installers find each other over one named channel: the lock holder answers with its
 * product code and progress, and a newcomer decides from that answer whether to give way to it or
 * raise a lock error. A holder's thread runs waitLoop, which calls readerLoop again and again
 * until the wait time is used up, while a newcomer's thread runs readerLoop once. Both roles share
 * readerLoop and handlePacket, and role_ decides which packets have an effect. Clearing
 * readerRunning_ ends one conversation without counting as a failure; setting stopping_ ends the
 * whole object.
 */
#include "app/gateways/ChannelOtherInstallerHandler.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/ProcessUtils.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kChannelOtherInstallerHandlerComponent = "OtherInstallerHandler";
const uint64_t kMaxWaitMs = 600000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Spaces out the reads in readerLoop, so a cleared flag is noticed about 100 ms later at the
// earliest when it changes during the sleep.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

ChannelOtherInstallerHandler::ChannelOtherInstallerHandler(OtherInstallerHooks hooks)
    : hooks_(std::move(hooks)), startMs_(nowMs()) {}

ChannelOtherInstallerHandler::~ChannelOtherInstallerHandler() {
  // Both flags are needed: waitLoop sets readerRunning_ back to true before every pass, so
  // clearing that one alone would not end a holder.
  stopping_.store(true);
  readerRunning_.store(false);
  // A holder waiting for a newcomer gives up at its next attempt.
  channel_.cancelOpen();
  AppLog(zevozo::kLogDebug, kChannelOtherInstallerHandlerComponent,
         "Waiting for IPC channel to terminate.");
  std::lock_guard<std::mutex> lock(threadsMutex_);
  // The joins come before the pipes are closed and the FIFOs removed, because both loops use
  // channel_ until they return. Neither loop takes threadsMutex_, so holding it here does not
  // block them.
  if (waiter_.hasThread()) waiter_.joinThread();
  if (reader_.hasThread()) reader_.joinThread();
  if (channel_.isInitialised()) channel_.closePipes();
  // The holder's channel serves one newcomer after another under the same
  // name: its files go only when the holder ends.
  channel_.removeFifos();
}

// A negative value gives the full cap rather than no wait. For example "300" gives 300000 ms,
// while "900" would be 900000 and is cut to 600000.
uint64_t ChannelOtherInstallerHandler::getInstallerWaitTimeMs(const std::string& seconds) {
  const int64_t value = zevozo::StringUtils::parseHexOrDecimal(seconds);
  const uint64_t ms = static_cast<uint64_t>(value) * 1000u;
  return value < 0 ? kMaxWaitMs : std::min<uint64_t>(ms, kMaxWaitMs);
}

std::string ChannelOtherInstallerHandler::getRunningInstallerNames() {
  std::vector<zevozo::ProcessEntry> processes;
  std::string out;
  if (!zevozo::ProcessUtils::GetRunningProcesses(&processes)) return out;
  for (const auto& p : processes) {
    const std::string lower = zevozo::StringUtils::toLower(p.name);
    // The search ignores case but the list keeps the process's own spelling. The break lists a
    // process once even when its name contains several of the words.
    for (const char* word : {"installer", "zaruz", "set-up", "rizavi"}) {
      if (lower.find(word) != std::string::npos) {
        out += (out.empty() ? "" : " | ") + p.name;
        break;
      }
    }
  }
  return out;
}

// role_ is stored before a thread is started because readerLoop and the packet handlers read it
// there. A role other than holder or newcomer starts no thread.
bool ChannelOtherInstallerHandler::start(int role) {
  role_.store(role);
  if (role == kOtherInstallerLockHolder) channel_.setFifoCleanup(zevozo::CommBridge::kRemoveFifosAtEnd);
  std::lock_guard<std::mutex> lock(threadsMutex_);
  bool started = true;
  if (role == kOtherInstallerNewcomer) {
    // Must be true before the thread runs: readerLoop does not set it, and would otherwise leave
    // its read loop without reading a packet.
    readerRunning_.store(true);
    if (reader_.hasThread()) reader_.joinThread();
    started = reader_.createThread(
        [](void* self) {
          auto* handler = static_cast<ChannelOtherInstallerHandler*>(self);
          handler->readerLoop(handler->hooks_.newcomerOpenMs);
        },
        this);
  } else if (role == kOtherInstallerLockHolder) {
    // Set before the thread is created, since waitLoop reads it without a lock. Without a hook the
    // wait is 300 s.
    waitTimeMs_ = getInstallerWaitTimeMs(hooks_.waitTimeText ? hooks_.waitTimeText() : "300");
    if (waiter_.hasThread()) waiter_.joinThread();
    started = waiter_.createThread(
        [](void* self) { static_cast<ChannelOtherInstallerHandler*>(self)->waitLoop(); }, this);
  }
  if (!started) {
    readerRunning_.store(false);
    AppLog(zevozo::kLogError, kChannelOtherInstallerHandlerComponent,
           "Failed to start otherinstaller IpcReaderThread");
  }
  return true;
}

void ChannelOtherInstallerHandler::waitLoop() {
  int64_t elapsed = 0;
  while (!stopping_.load() && static_cast<uint64_t>(elapsed) < waitTimeMs_) {
    readerRunning_.store(true);
    // Each later pass gets only what is left since construction: with a 300000 ms limit and a
    // newcomer served by 40000 ms, the next open waits up to 260000 ms.
    readerLoop(static_cast<int64_t>(waitTimeMs_) - elapsed);
    elapsed = nowMs() - startMs_;
  }
}

// Runs one conversation from open to close, on waiter_ for a holder and on reader_ for a newcomer.
// Every path past the first check closes the bridge, so that a holder's next pass can open it
// again.
void ChannelOtherInstallerHandler::readerLoop(int64_t remainingMs) {
  if (stopping_.load()) return;
  const bool holder = role_.load() == kOtherInstallerLockHolder;
  int opened = -1;
  if (holder) {
    // One wait for the whole remaining time: a newcomer may come at any
    // moment, and a wait that runs out is the only failure worth a line
    // (the destructor cancels it, silently).
    opened = channel_.initCommBridge(1, kOtherInstallerChannel, true, static_cast<int>(remainingMs));
  } else {
    opened = channel_.initCommBridge(3, kOtherInstallerChannel, true,
                                     static_cast<int>(remainingMs));
  }
  if (opened != 0) {
    if (!stopping_.load())
      AppLog(zevozo::kLogError, kChannelOtherInstallerHandlerComponent,
             "Error initializing OtherInstaller IPC");
    // Only a newcomer turns a failed open into error 81; for a holder it means that nobody came.
    if (!holder && !stopping_.load()) {
      reportNoResponse("commBridgeInitFailed", std::to_string(opened));
    }
    channel_.closeBridge();
    readerRunning_.store(false);
    return;
  }
  // The holder speaks first: a newcomer sends nothing until it has read this message.
  if (holder) sendActiveMessage();
  bool failed = false;
  while (readerRunning_.load() && !stopping_.load()) {
    zevozo::CBPacket packet;
    // Negative is an error that ends the conversation, 0 means a packet was read, and a positive
    // result just leads to another try after the pause.
    const int result = channel_.ReadPacket(packet);
    if (result < 0) {
      AppLog(zevozo::kLogError, kChannelOtherInstallerHandlerComponent, "Error reading packet : %d",
             result);
      failed = true;
      break;
    }
    if (result == 0 && !handlePacket(packet)) {
      failed = true;
      break;
    }
    pause();
  }
  // A newcomer that got its answer left the loop through readerRunning_, so failed is still false
  // and no second event is sent.
  if (failed && !holder && !stopping_.load()) reportNoResponse("commBridgeIPCFailed", "");
  if (channel_.closeBridge() == 0) {
    AppLog(zevozo::kLogTrace, kChannelOtherInstallerHandlerComponent,
           "Successfully closed otherInstaller IPC channel");
  }
  readerRunning_.store(false);
}

int ChannelOtherInstallerHandler::sendPacket(int type, const std::string& text) {
  if (!channel_.isInitialised()) return -4;
  zevozo::CBPacket packet;
  packet.type = type;
  packet.id = zevozo::kCBNoPacketId;
  packet.data = text;
  return channel_.WritePacket(packet);
}

void ChannelOtherInstallerHandler::sendActiveMessage() {
  if (role_.load() != kOtherInstallerLockHolder) return;
  const std::string prodCode = hooks_.prodCode ? hooks_.prodCode() : "";
  const int elapsed = static_cast<int>((nowMs() - startMs_) / 1000);
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string xml;
  if (parser.initWithXMLString("<activeMsg/>") && parser.getRootNode(root) &&
      parser.createChildNodeWithNameAndValue("prodCode", prodCode, root) &&
      parser.createChildNodeWithNameAndValue("pageName",
                                             hooks_.pageName ? hooks_.pageName() : "", root) &&
      parser.createChildNodeWithNameAndValue(
          "progress", std::to_string(hooks_.progress ? hooks_.progress() : 0), root) &&
      parser.createChildNodeWithNameAndValue("timeElapsed", std::to_string(elapsed), root) &&
      parser.getXMLString(xml)) {
    sendPacket(1, xml);
  } else {
    // The bare product code is still enough for the newcomer: handleActiveMessage takes text that
    // does not parse as XML to be the code itself.
    sendPacket(1, prodCode);
  }
}

// False makes readerLoop treat the conversation as failed; unknown types return true and are
// skipped.
bool ChannelOtherInstallerHandler::handlePacket(const zevozo::CBPacket& packet) {
  switch (packet.type) {
    case 1:
      handleActiveMessage(packet.data);
      return true;
    case 2:
      handleFocusMessage();
      return true;
    case 4:
    case 5:
      AppLog(zevozo::kLogInfo, kChannelOtherInstallerHandlerComponent, "Error CB_PktID_Terminate");
      return false;
    default:
      AppLog(zevozo::kLogInfo, kChannelOtherInstallerHandlerComponent, "Unhandled IPC message: %d",
             packet.type);
      return true;
  }
}

void ChannelOtherInstallerHandler::handleActiveMessage(const std::string& text) {
  AppLog(zevozo::kLogInfo, kChannelOtherInstallerHandlerComponent,
         "Inside handleOtherInstallerActiveMessage");
  if (role_.load() != kOtherInstallerNewcomer) return;
  ParamMap params;
  std::string otherCode;
  zevozo::XMLParser parser;
  if (parser.initWithXMLString(text)) {
    std::string value;
    parser.stringValueForXQuery("/activeMsg/prodCode", otherCode);
    // Fields missing from the message are left out of the event instead of being sent empty.
    if (parser.stringValueForXQuery("/activeMsg/pageName", value)) params["event.pagename"] = value;
    if (parser.stringValueForXQuery("/activeMsg/progress", value)) params["event.count"] = value;
    if (parser.stringValueForXQuery("/activeMsg/timeElapsed", value)) params["trn.number"] = value;
  } else {
    otherCode = text;
  }
  params["trn.quantity"] = hooks_.waitTimeText ? hooks_.waitTimeText() : "";
  const std::string ownCode = hooks_.prodCode ? hooks_.prodCode() : "";
  if (otherCode == ownCode) {
    // Sent before the terminate hook, while the channel is still open, so that the holder can come
    // to the front.
    sendPacket(2, "");
    if (hooks_.sendEvent) hooks_.sendEvent("same-product", params);
    if (hooks_.terminate) hooks_.terminate();
  } else {
    AppLog(zevozo::kLogInfo, kChannelOtherInstallerHandlerComponent,
           "Other Installer of different product is running");
    if (hooks_.raiseLockError) hooks_.raiseLockError();
    params["event.error_code"] = "81";
    params["event.error_type"] = "rez";
    params["event.error_desc"] = otherCode;
    if (hooks_.sendEvent) hooks_.sendEvent("different-product", params);
  }
  // One answer settles the matter for either outcome, so the newcomer stops reading here.
  readerRunning_.store(false);
}

void ChannelOtherInstallerHandler::handleFocusMessage() {
  AppLog(zevozo::kLogInfo, kChannelOtherInstallerHandlerComponent, "Inside handleFocusMessage");
  if (role_.load() != kOtherInstallerLockHolder) return;
  AppLog(zevozo::kLogInfo, kChannelOtherInstallerHandlerComponent, "bringApplicationToFront");
  if (hooks_.sendViewCommand) hooks_.sendViewCommand("showSameInstallerAlreadyRunningExperience");
  if (hooks_.bringToFront) hooks_.bringToFront();
  // Ends only this conversation; waitLoop then listens for the next newcomer while time remains.
  readerRunning_.store(false);
}

// Covers both a channel that never opened, where detail is the open result, and one that broke
// before an answer, where detail is empty.
void ChannelOtherInstallerHandler::reportNoResponse(const std::string& reason,
                                                    const std::string& detail) {
  if (hooks_.raiseLockError) hooks_.raiseLockError();
  ParamMap params;
  params["event.error_code"] = "81";
  params["event.error_type"] = "rez";
  params["event.error_desc"] = reason;
  params["dud.sub_error_code"] = detail;
  params["trn.quantity"] = hooks_.waitTimeText ? hooks_.waitTimeText() : "";
  params["trn.product"] =
      hooks_.runningInstallerNames ? hooks_.runningInstallerNames() : getRunningInstallerNames();
  if (hooks_.sendEvent) hooks_.sendEvent("no-response", params);
}

}  // namespace zzapp
