#pragma once
// MessageGateway: the parent/child message gateway as the rest of the
// installer calls it. ChannelMessageGateway.h implements it; InertServices.h
// has a stand-in that opens no channel.

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/ports/PacketSenderPort.h"

namespace zzapp {

enum GatewayConnectionState {
  kGatewayInactive = 0,
  kGatewayConnecting = 1,
  kGatewayConnected = 2,
};

// sendPacket's answer when the gateway is not initialised or the channel did
// not open in time.
constexpr int kGatewayNotReady = -4;

class MessageGateway : public PacketSender {
 public:
  // Sets up this process's side from its command line (arguments without the
  // program name). False when the child could not be started or the channel
  // could not be set up.
  virtual bool InitMessageGateway(const std::vector<std::string>& arguments) = 0;
  virtual void sendInitMessage() = 0;
  virtual void sendToOtherViewMediator(const std::string& message, const std::string& data,
                                       bool fromView) = 0;
  virtual void sendProxyData() = 0;
  virtual void setRuvVersion(const std::string& version) = 0;
  virtual void setLctManifestUrl(const std::string& url) = 0;
  virtual void startLogCollection() = 0;
  // Waits for the worker thread, if there is one, to end.
  virtual void waitForChannelEnd() = 0;
  virtual int getConnectionState() = 0;  // GatewayConnectionState
  // Appended to the "OtherProcessInactive" error detail; "" while nothing failed.
  virtual std::string getFailureSuffix() = 0;
  // The channel's name ("--pipename=" of the child); "" without a channel.
  virtual std::string getPipeName() { return ""; }
  // The elevated child's process, once started: while the channel waits for
  // the child's end, the child's end gives the wait up (see
  // CommBridge::watchPeerProcess).
  virtual void setChildProcess(pid_t /*pid*/) {}
};

}  // namespace zzapp
