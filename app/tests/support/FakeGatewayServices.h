/*
 * Stands in for four service ports so that a test can steer the calling code and then check what
 * it asked for. Most overrides write the call and its arguments as text to the fake's own
 * RecordingCalls, then answer from a public field that the test sets beforehand. Each fake has its
 * own list, so the order of calls can be compared within one fake but not across two.
 */
#pragma once
// Recording fakes of the message gateway, the helper tool, the install helper
// and the other-installer coordination. The gateway keeps every packet it was
// asked to send.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/HelperToolCommunicatorPort.h"
#include "app/ports/InstallHelperInterfacePort.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/OtherInstallerHandlerPort.h"
#include "app/tests/support/RecordingCalls.h"

namespace zzapp::testing {

class FakeMessageGateway : public MessageGateway {
 public:
  // Packets are not listed here: sendPacket keeps them in packets_, and tests read them through
  // packets().
  RecordingCalls calls;
  int sendResult = 0;
  bool initResult = true;
  int connectionState = kGatewayConnected;
  std::string failureSuffix;

  // Returns a copy made under the lock, so a test can walk it while another thread is still
  // sending.
  std::vector<std::pair<int, std::string>> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

  // The packet is kept whatever sendResult holds, so a test can still see it when another answer
  // is set.
  int sendPacket(int type, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(type, text);
    return sendResult;
  }
  bool InitMessageGateway(const std::vector<std::string>& arguments) override {
    std::string joined;
    // Joins with single spaces: "a" and "b" give InitMessageGateway(a b), and an empty list gives
    // InitMessageGateway().
    for (const std::string& a : arguments) joined += (joined.empty() ? "" : " ") + a;
    calls.record("InitMessageGateway(" + joined + ")");
    return initResult;
  }
  void sendInitMessage() override { calls.record("sendInitMessage"); }
  void sendToOtherViewMediator(const std::string& message, const std::string& data,
                               bool fromView) override {
    calls.record("sendToOtherViewMediator(" + message + "," + data + "," +
                 (fromView ? "1" : "0") + ")");
  }
  void sendProxyData() override { calls.record("sendProxyData"); }
  void setRuvVersion(const std::string& v) override { calls.record("setRuvVersion(" + v + ")"); }
  void setLctManifestUrl(const std::string& v) override {
    calls.record("setLctManifestUrl(" + v + ")");
  }
  void startLogCollection() override { calls.record("startLogCollection"); }
  void waitForChannelEnd() override { calls.record("waitForChannelEnd"); }
  // Neither this nor getFailureSuffix is recorded, so polling them leaves the call list unchanged.
  int getConnectionState() override { return connectionState; }
  std::string getFailureSuffix() override { return failureSuffix; }
  void setChildProcess(pid_t pid) override {
    calls.record("setChildProcess(" + std::to_string(pid) + ")");
  }

 private:
  // Guards packets_ only. The answer fields are plain values, so set them before another thread
  // uses the fake.
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> packets_;
};

class FakeHelperToolCommunicator : public HelperToolCommunicator {
 public:
  RecordingCalls calls;
  bool launchResult = true;
  bool blessResult = true;
  int reBlessResult = kReBlessDone;
  // The gateway passed in is not used: nothing is sent through it and the recorded text does not
  // mention it.
  bool launchElevatedChild(MessageGateway&) override {
    calls.record("launchElevatedChild");
    return launchResult;
  }
  bool blessHelperTool() override {
    calls.record("blessHelperTool");
    return blessResult;
  }
  int reBlessHelperToolUsingZOV() override {
    calls.record("reBlessHelperToolUsingZOV");
    return reBlessResult;
  }
};

class FakeInstallHelperInterface : public InstallHelperInterface {
 public:
  RecordingCalls calls;
  bool launchResult = true;
  bool handshakeResult = true;
  bool launchInstallHelper(const std::string& parentChannelName) override {
    calls.record("launchInstallHelper(" + parentChannelName + ")");
    return launchResult;
  }
  bool handshake(const std::string& channelName) override {
    calls.record("handshake(" + channelName + ")");
    return handshakeResult;
  }
};

class FakeOtherInstallerHandler : public OtherInstallerHandler {
 public:
  RecordingCalls calls;
  bool start(int role) override {
    calls.record("start(" + std::to_string(role) + ")");
    return true;
  }
  void sendActiveMessage() override { calls.record("sendActiveMessage"); }
};

}  // namespace zzapp::testing
