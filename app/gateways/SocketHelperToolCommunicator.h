#pragma once
// SocketHelperToolCommunicator: the client of the privileged helper daemon
// (platform/HelperDaemon.h) and the parent's launch of the elevated child.
// Log components "HelperToolCommunicator" and "MessageGatewayMac".
//
// Contract:
// - An exchange (sendMessageToHelperTool) connects to the helper's socket,
//   sends the action XML and waits for the answer: exchangeTimeoutMs, or
//   without limit when the request's waitForFinish is "true" (any case).
//   HelperToolResult: 0 no connection, 1 the connection failed during the call,
//   2 no successful answer (not XML, or result other than exactly "Success"),
//   3 no answer in time (the connection is closed, so a late answer reaches
//   nobody), 4 success. Without an answer the answer text is
//   "<output><result>Fail</result></output>". Exchanges of one object run one
//   after another.
// - launchElevatedChild: this process's own executable with "--pipename=",
//   "--locale=", "--pid=", when this process has the option, "--test=", and
//   the proxy of the facts ("--httpProxy=", "--httpsProxy=", "--noProxy=",
//   each when set; ElevatedChildProxy.h).
//   Through the helper (ESD mode adds the layout's product-install library as
//   a file dependency) when it is blessed; an answer of "Success" (any case)
//   with a retCode is a launch. The helper's authorisation answers end the
//   launch: "AuthorizationCancelled" logs "Authorization cancelled by user",
//   "NotAuthorized" logs "Unable to create authorization (%d)"; neither falls
//   back. Any other failure falls back to pkexec (the setting's path), started
//   detached with the same arguments; pkexec gives the child a fixed
//   environment of its own.
// - Blessing: the helper is blessed when its socket answers. A root process
//   installs it: the daemon of the bundle (its signature checked on a private
//   copy) into <root>/Library/PrivilegedHelperTools, its root-owned
//   configuration (only the service addresses, ZADARIZIZO_*_URL*, and the
//   root prefix of this root process become the environment of what it
//   starts; never the trust, maker-name or tool settings; the proxy lines an
//   administrator added, env= with http_proxy, https_proxy or no_proxy in
//   either case, are kept from the configuration it replaces when the daemon
//   would load that file), its systemd socket
//   and service units into <root>/etc/systemd/system and the polkit action
//   the daemon asks about into <root>/usr/share/polkit-1/actions, then
//   "systemctl daemon-reload" and "systemctl enable --now <label>.socket"
//   (systemctl's path is the setting ZADARIZIZO_TOOL_SYSTEMCTL). Up to 6
//   tries, 100 ms apart. A process that is not root cannot bless.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/HelperToolCommunicatorPort.h"
#include "platform/SystemProxy.h"

namespace zzapp {

enum HelperToolResult {
  kHelperToolNoConnection = 0,
  kHelperToolCallFailed = 1,
  kHelperToolNoSuccess = 2,
  kHelperToolTimedOut = 3,
  kHelperToolSuccess = 4,
};

// What a launch of the child needs of the running installer.
struct ElevationFacts {
  std::string locale;
  int installMode = 0;
  bool hasTestOption = false;
  std::string testOption;
  bool isRoot = false;
  // The proxy this process's roads use, handed to the child on its command
  // line (ElevatedChildProxy.h).
  zzplatform::SystemProxySettings proxy;
};

struct HelperToolSettings {
  std::string socketPath;        // "": zzplatform::HelperToolSocketPath()
  int exchangeTimeoutMs = 60000;
  std::string pkexecPath;        // "": ZADARIZIZO_TOOL_PKEXEC, else /usr/bin/pkexec
  std::string ownExecutable;     // "": /proc/self/exe
  std::string bundleFolder;      // "": folder kind 20 (the folder holding the bundle)
  std::string helperSource;      // "": the daemon inside the running bundle
  std::function<ElevationFacts()> facts;
};

using FileDependency = std::pair<std::string, std::string>;  // source, destination

class SocketHelperToolCommunicator : public HelperToolCommunicator {
 public:
  explicit SocketHelperToolCommunicator(HelperToolSettings settings);

  bool launchElevatedChild(MessageGateway& gateway) override;
  bool blessHelperTool() override;
  int reBlessHelperToolUsingZOV() override;

  int launchProcessViaHelperTool(const std::string& path, const std::vector<std::string>& args,
                                 bool waitForFinish, std::string& answer,
                                 const std::vector<FileDependency>& files = {},
                                 const std::vector<FileDependency>& folders = {});
  int sendMessageToHelperTool(const std::string& actionXml, std::string& answer);
  bool blessHelper();
  bool isXPCSupported();

  static std::string buildActionXml(const std::string& path, const std::vector<std::string>& args,
                                    bool waitForFinish, const std::vector<FileDependency>& files,
                                    const std::vector<FileDependency>& folders);
  // The arguments of the elevated child.
  std::vector<std::string> childArguments(const std::string& pipeName);

 private:
  std::string socketPath() const;
  bool helperAnswers() const;
  bool installHelperDaemon();
  bool launchWithPkexec(const std::vector<std::string>& args);

  HelperToolSettings settings_;
  std::mutex helperLock_;  // "VIVO.EM.HELPERTOOLINTF.LOCK.ID": this process only
};

}  // namespace zzapp
