#pragma once
// VeviraWrapperHelper: the installer's only contact with the maker's messaging
// library "VeviraWrapper.dylib" (C interface: app/vevira_abi.h). initialize
// loads the library found in the desktop-common folder (folder kind 35 +
// "RQN"), resolves its three entry points and registers this installer as the
// client "BFDI"; sendMessage sends one message to the apps logic; incoming
// messages are dispatched by exact name to the handlers given at construction.
// Log component "VeviraWrapperHelper".
//
// The library is code from the machine loaded into this process, so it is
// loaded only from a checked private copy: the file and its "<file>.sig" are
// copied into a fresh 0700 folder of the temporary folder, the copy's
// signature and signer are checked (VerifiedComponentCopy) and only that copy
// is loaded. An unsigned library, or one signed by someone else, counts as
// "not loadable".
//
// Threads: incoming messages arrive on the library's thread; sendMessage is
// called from several threads (the library copies and serialises). One
// wrapper per process: the receive callback has no context pointer, so it
// reaches the wrapper through a process-wide slot, set by initialize before
// the library starts and cleared by the destructor once "closeVevira" has
// returned.
// A message that arrives after that is dropped.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/ports/VeviraWrapperHelperPort.h"
#include "app/vevira_abi.h"
#include "core/NativeLibrary.h"
#include "core/RunLeftoverTree.h"
#include "core/VerifiedComponentCopy.h"

namespace zzinstall {

inline constexpr const char* kVeviraProductDeploymentEvent =
    "vevira.SuiteMessage.any.vivo.app.ProductDeploymentEvent";
inline constexpr const char* kVeviraAppsUILoaded = "vevira.SuiteMessage.any.vivo.app.AppsUILoaded";
inline constexpr const char* kVeviraRegistrationAck = "vevira.SuiteMessage.vivo.apps.registrationAck";
inline constexpr const char* kVeviraStatus = "vevira.SuiteMessage.vivo.apps.status";

// Where incoming messages go; an empty function drops its messages.
struct VeviraMessageHandlers {
  // ProductDeploymentEvent: the asynchronous install's progress (the data).
  std::function<void(const std::string& data)> productDeploymentEvent;
  // AppsUILoaded: the desktop application's interface has loaded.
  std::function<void()> appsUILoaded;
  // registrationAck (kind 0, "") and status (kind 1, the data).
  std::function<void(int kind, const std::string& data)> appsBLMessage;
};

class VeviraWrapperHelper : public zzapp::VeviraWrapperHelper {
 public:
  static const char* const kFileName;    // "VeviraWrapper.dylib"
  static const char* const kClientName;  // "BFDI"

  // libraryPath: "" for the desktop-common folder's library.
  explicit VeviraWrapperHelper(VeviraMessageHandlers handlers, std::string libraryPath = "");
  ~VeviraWrapperHelper() override;
  VeviraWrapperHelper(const VeviraWrapperHelper&) = delete;
  VeviraWrapperHelper& operator=(const VeviraWrapperHelper&) = delete;

  bool initialize() override;
  void sendMessage(const std::string& name, const std::string& data) override;

  // The receive callback handed to the library.
  static void onVeviraMessage(VeviraIncomingMessage* message);
  // folder kind 35 + "RQN" + kFileName; "" when the folder is unknown.
  static std::string defaultLibraryPath();

 private:
  void dispatch(const std::string& name, const std::string& data);
  bool loadVerifiedCopy(const std::string& path);

  VeviraMessageHandlers handlers_;
  std::string libraryPath_;
  std::mutex mutex_;  // initialize and the members below
  zevozo::NativeLibrary library_;
  std::unique_ptr<zevozo::VerifiedComponentCopy> copy_;
  std::string privateParent_;
  // A stop before the destructor takes the folder away too.
  zevozo::RunLeftoverTree privateParentLeftover_;
  initializeVevira_fn initialize_ = nullptr;
  closeVevira_fn close_ = nullptr;
  sendMessage_fn send_ = nullptr;
  bool initialized_ = false;
};

}  // namespace zzinstall
