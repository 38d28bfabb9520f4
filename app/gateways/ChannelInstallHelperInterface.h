#pragma once
// ChannelInstallHelperInterface: the handshake with the install helper over
// CommBridge channels (ports/InstallHelperInterfacePort.h). Log component
// "InstallHelperInterface".
//
// Messages: <msg><msgId>SYNC|AUTH|AUTH_RESP|REINIT</msgId>...</msg> as
// packets {10, 0xFFFF}. The installer opens context 1 of every channel.
//
// The proof in AUTH is keyed: the run's install-helper key (made by the
// parent, handed to the child in <init> and to the install helper on its
// standard input, never on a command line) signs "<UTC minute>|<pid>", where
// the minute is "DDMMYYYYhhmm": `token` is its HMAC-MD5 (32 digits), `token2`
// its HMAC-SHA256 (64 digits). Without a key nothing is proven and the
// handshake is refused.
//
// The child starts the install helper only from a verified copy
// (VerifiedComponentCopy, in a private folder of root) of the program found
// beside the installer or in the desktop components' folder; it runs as root
// in a session of its own. AUTH_RESP must say neither eStatus nor signStatus
// "false"; what vouches for the helper is that it was started from the
// verified copy and that the channel's FIFOs admit only this user and root.
//
// Calls run on the workflow thread. The parent channel stays open after a
// successful handshake until this object goes.

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/ports/InstallHelperInterfacePort.h"
#include "core/CommBridge.h"

namespace zzapp {

struct InstallHelperSettings {
  // The run's install-helper key; empty: none.
  std::function<std::string()> key;
  // The install helper to start; "": found as described above.
  std::string helperPath;
  // Where the verified copy is made; "": folder kind 21 + "InstallHelper".
  std::string privateFolder;
  int openTimeoutMs = 120000;
  int syncTimeoutMs = 3600000;
  int authResponseTimeoutMs = 600000;
  // The clock of the proof; empty: time(nullptr).
  std::function<std::time_t()> now;
};

class ChannelInstallHelperInterface : public InstallHelperInterface {
 public:
  explicit ChannelInstallHelperInterface(InstallHelperSettings settings);
  ~ChannelInstallHelperInterface() override;

  bool launchInstallHelper(const std::string& parentChannelName) override;
  bool handshake(const std::string& channelName) override;
  bool sendReinitMessage(const std::string& channelName) override;

  // The two tokens of this process for the current minute.
  void makeAuthTokens(std::string& token, std::string& token2);
  static std::string getTimeStamp(std::time_t when);
  static std::string buildAuthMessage(const std::string& token, const std::string& token2,
                                      int pid);
  static bool isValidSync(const std::string& text);
  static bool isValidAuthResponse(const std::string& text);

 private:
  bool runHandshake(zevozo::CommBridge& channel, const std::string& name);
  bool readMessage(zevozo::CommBridge& channel, std::string& text, int timeoutMs);
  bool sendAuthMessage(zevozo::CommBridge& channel);
  bool sendReinit(zevozo::CommBridge& channel, const std::string& name);
  std::string findHelper() const;

  InstallHelperSettings settings_;
  std::mutex mutex_;
  std::unique_ptr<zevozo::CommBridge> parentChannel_;
};

}  // namespace zzapp
