#pragma once
// ChannelOtherInstallerHandler: coordination with another running installer
// over the fixed channel "{653A78BB-5104-44FD-BAD3-64B664104CBC}" (its FIFOs
// get CommBridge's ownership checks). Log component "OtherInstallerHandler".
//
// The lock holder (role 0) listens, newcomer after newcomer, until its wait
// time (counted from construction) is over, answering each with <activeMsg>
// {prodCode, pageName, progress, timeElapsed}. A newcomer (role 1) opens the
// channel for 3 s and compares the product codes: the same product sends
// packet 2 (the holder shows "showSameInstallerAlreadyRunningExperience" and
// comes to the front) and ends through TERMINATE_ZOV; another product, or no
// answer, is error 81.
//
// Threads: a wait thread (holder) and one reader thread at a time; the hooks
// run on the reader thread. The destructor stops both and closes the channel.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/ports/OtherInstallerHandlerPort.h"
#include "app/ServiceTypes.h"
#include "core/CBPacket.h"
#include "core/CommBridge.h"
#include "core/ThreadHelper.h"

namespace zzapp {

inline constexpr char kOtherInstallerChannel[] = "{653A78BB-5104-44FD-BAD3-64B664104CBC}";

struct OtherInstallerHooks {
  std::function<std::string()> prodCode;
  std::function<std::string()> waitTimeText;  // the configured seconds
  std::function<std::string()> pageName;
  std::function<int()> progress;
  // Same product: state TERMINATE_ZOV with UI action 0.
  std::function<void()> terminate;
  // Error 81 ("BootsrapperLockAcquireFailed"), retryable.
  std::function<void()> raiseLockError;
  std::function<void(const std::string& command)> sendViewCommand;
  std::function<void()> bringToFront;
  std::function<void(const std::string& value, const ParamMap& params)> sendEvent;
  std::function<std::string()> runningInstallerNames;
  int newcomerOpenMs = 3000;
};

class ChannelOtherInstallerHandler : public OtherInstallerHandler {
 public:
  explicit ChannelOtherInstallerHandler(OtherInstallerHooks hooks);
  ~ChannelOtherInstallerHandler() override;

  bool start(int role) override;
  void sendActiveMessage() override;

  // "installerWaitTime" seconds as milliseconds, capped at 600000.
  static uint64_t getInstallerWaitTimeMs(const std::string& seconds);
  // Names of running processes that look like installers, joined by " | ".
  static std::string getRunningInstallerNames();

  bool handlePacket(const zevozo::CBPacket& packet);

 private:
  void readerLoop(int64_t remainingMs);
  void waitLoop();
  void handleActiveMessage(const std::string& text);
  void handleFocusMessage();
  void reportNoResponse(const std::string& reason, const std::string& detail);
  int sendPacket(int type, const std::string& text);

  OtherInstallerHooks hooks_;
  zevozo::CommBridge channel_;
  std::atomic<int> role_{kOtherInstallerNotStarted};
  std::atomic<bool> readerRunning_{false};
  std::atomic<bool> stopping_{false};
  uint64_t waitTimeMs_ = 600000;
  const int64_t startMs_;
  std::mutex threadsMutex_;
  zevozo::ThreadHelper reader_;  // joinable
  zevozo::ThreadHelper waiter_;  // joinable
};

}  // namespace zzapp
