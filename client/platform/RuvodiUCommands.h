#pragma once
// The channel to the helper application (RuvodiU). Each command is one XML
// file in the user's private temporary folder and one start of the helper:
//   <helper> --caller=<application id><version> --<mode> --filepath=<file>
// The storage commands wait for the helper and read its answer,
// "<status>@KeyChainSeparator@<data>", from its standard output; the others
// start it and return.
//
// The command file (tinyxml2's indented print, no declaration):
//   <RuvodiUInfo>
//       <mode>savetostorage</mode>
//       <source>ruvodi</source>
//       <resourcename>...</resourcename>
//       ...
//   </RuvodiUInfo>
// It carries tokens and the proxy password: it is created exclusively, 0600,
// never through a link, named by a fresh UUID; the helper deletes it, and the
// library deletes one whose helper never started, and that of a waited
// command once the helper has ended (a killed helper may not have taken it).
//
// Results: 0; 4 for a storage command the helper could not answer (no file,
// no helper, a helper that printed no leading number, exited non-zero, died by
// a signal or outlived the time-out, when it is killed); 5 invalid
// parameters; 503 for the other commands without file or helper; otherwise
// the status the helper printed. The helper path (RuvodiUPaths.h) is kept
// once found; a failed lookup is tried again by the next command.
//
// Threads: commands run on their callers' threads, several at once; a command
// keeps its channel alive across ReleaseInstance (shared ownership).

#include <memory>
#include <mutex>
#include <string>

namespace zaruz::ruvodi::internal {

struct RuvodiUCommandData {
  std::string mode;
  std::string proxyUserName;
  std::string proxyPassword;
  std::string userGuid;
  std::string deviceToken;
  std::string deviceId;
  std::string userProfile;
  std::string resourceName;
  std::string key;
  std::string data;
};

class RuvodiUCommands {
 public:
  // The channel; the caller name of the first call is kept.
  static std::shared_ptr<RuvodiUCommands> GetInstance(const std::string& callerName);
  static int ReleaseInstance();

  int SetProxyCredentials(const std::string& userName, const std::string& password);
  int Signout(const std::string& userGuid);
  // Tells the helper who is signed in on this device: mode "updateidentity"
  // with the device token, the device id and the user profile. An empty
  // profile is first filled with a fresh token answer for the token (forced
  // past the cache); when that fetch fails the helper is not started (214),
  // and a token the service rejected (access denied, password changed) is
  // cleaned up (RuvodiCommonLib::HandleTokenInvalidation). The session store
  // holds the token and device id before the helper starts. 0 once started;
  // 5 for an empty token or device id; 503 otherwise.
  int UpdateIdentity(const std::string& deviceToken, const std::string& deviceId,
                     std::string& userProfile);
  int RuvodiUGetItemFromStorage(const std::string& resourceName, const std::string& key,
                                std::string& data);
  int RuvodiUSaveToStorage(const std::string& resourceName, const std::string& key,
                           const std::string& data);
  int RuvodiUDeleteItemFromStorage(const std::string& resourceName, const std::string& key);

  // The command file's text for a record; "" for an unknown mode.
  static std::string BuildCommandXml(const RuvodiUCommandData& record);
  // Writes the command file; its path, or "" on failure.
  std::string CreateXMLForModeAndData(const RuvodiUCommandData& record);
  // How long a waited command may run before the helper is killed.
  void SetWaitTimeoutMs(int ms) { waitTimeoutMs_ = ms; }

  explicit RuvodiUCommands(std::string callerName) : callerName_(std::move(callerName)) {}

 private:
  std::string WriteXMLDataToFile(const std::string& xml);
  std::string FetchRuvodiUPath();
  int LaunchRuvodiU(const std::string& option, const std::string& file, int& status,
                    std::string& data, bool wait);
  int StorageCommand(const char* operation, RuvodiUCommandData record, std::string* data);

  const std::string callerName_;
  std::mutex pathMutex_;
  std::string helperPath_;
  int waitTimeoutMs_ = 60000;
};

}  // namespace zaruz::ruvodi::internal
