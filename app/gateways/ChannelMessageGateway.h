#pragma once
// ChannelMessageGateway: the parent/child message gateway over one CommBridge
// channel (core/CommBridge.h). Log component "MessageGateway".
//
// Roles come from the host: the parent (neither root nor child) starts the
// elevated child through the helper tool and names the channel (context 1);
// the child (root, started with --pipename=) checks its parent and connects
// (context 3); a root process that is not a child blesses the helper tool and
// opens no channel.
//
// Packets (id 0xFFFF): 1 <init>, 2 a page message to the child, 3 a view
// command to the parent, 4 the channel's end, 5 "InvalidParent", 6 status
// record, 7 <proxydata>, 8 progress record, 9 the desktop application's
// version, 16 the log-collector manifest URL, 17 the start of a log
// collection; others are logged and ignored.
//
// The child accepts its parent only when the process named by --pid= runs an
// executable whose component has a valid signature of the maker (CryptUtils),
// and the channel's FIFOs belong to that process's user; the child serves that
// user (ConsoleUser's served uid). Otherwise it sends "InvalidParent" and ends.
// The child watches the process --pid= names from its start, whatever the
// check finds, as the window watches the child (setChildProcess): the
// channel's waits on either side end as soon as the other process has gone.
// Proxy passwords and the install-helper key (the last element of <init>)
// travel only on the channel and are never logged.
//
// Threads: one worker reads the channel every `pollMs` and applies packets on
// its own thread; sends come from any thread. The destructor waits for the
// worker and closes the channel.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ports/GatewayHostPort.h"
#include "app/ports/MessageGatewayPort.h"
#include "core/CBPacket.h"
#include "core/CommBridge.h"
#include "core/ThreadHelper.h"

namespace zzapp {

enum GatewayPacketType {
  kGatewayInit = 1,
  kGatewayPageMessage = 2,
  kGatewayViewCommand = 3,
  kGatewayChannelEnd = 4,
  kGatewayInvalidParent = 5,
  kGatewayProxyData = 7,
  kGatewayRuvVersion = 9,
  kGatewayLctManifestUrl = 16,
  kGatewayStartLogCollection = 17,
};

struct GatewaySettings {
  // How long the worker waits for the other end of the channel.
  int openTimeoutMs = 60000;
  // The worker's pause after every pass.
  int pollMs = 100;
  // The child's check of its parent's executable; empty: the signature check
  // described above.
  std::function<bool(pid_t parent)> checkParentExecutable;
};

class ChannelMessageGateway : public MessageGateway {
 public:
  explicit ChannelMessageGateway(GatewayHost& host, GatewaySettings settings = {});
  ~ChannelMessageGateway() override;
  ChannelMessageGateway(const ChannelMessageGateway&) = delete;
  ChannelMessageGateway& operator=(const ChannelMessageGateway&) = delete;

  bool InitMessageGateway(const std::vector<std::string>& arguments) override;
  int sendPacket(int type, const std::string& text) override;
  void sendInitMessage() override;
  void sendToOtherViewMediator(const std::string& message, const std::string& data,
                               bool fromView) override;
  void sendProxyData() override;
  void setRuvVersion(const std::string& version) override;
  void setLctManifestUrl(const std::string& url) override;
  void startLogCollection() override;
  void waitForChannelEnd() override;
  int getConnectionState() override { return connectionState_.load(); }
  std::string getFailureSuffix() override;
  std::string getPipeName() override;
  void setChildProcess(pid_t pid) override { bridge_.watchPeerProcess(pid); }

  // The receiving side (the worker's dispatch; public for tests). False only
  // for the packets that end the conversation (4 and 5).
  bool handlePacket(const zevozo::CBPacket& packet);
  void readInitMessage(const std::string& xml);
  void receiveViewMessage(const std::string& xml, bool fromView);

  // The <init> text this process would send.
  std::string buildInitMessage();

  // The default parent check: the executable of the process and its maker's signature.
  static bool IsMakerSignedProcess(pid_t pid);

 private:
  bool startWorker();
  void workerLoop();
  bool checkChannelOwner();
  void endConversation();
  void setFailureSuffix(const std::string& suffix);
  void sendAnalytics(const char* name, const char* subcategory, const char* type,
                     const char* subtype, const char* value);
  void sendInitFailure(const char* subcategory, const char* description);
  void receiveProxyData(const std::string& xml);

  GatewayHost& host_;
  GatewaySettings settings_;
  zevozo::CommBridge bridge_;

  std::atomic<int> connectionState_{kGatewayInactive};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> launchingChild_{false};
  std::atomic<bool> parentValid_{false};
  pid_t parentPid_ = -1;
  uid_t parentUid_ = static_cast<uid_t>(-1);

  mutable std::mutex mutex_;  // guards the members below
  std::string failureSuffix_;
  std::string pipeName_;

  std::mutex workerMutex_;
  zevozo::ThreadHelper worker_;  // joinable; under workerMutex_
};

}  // namespace zzapp
