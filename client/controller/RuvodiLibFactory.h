#pragma once
// The client library's process-wide factory: the library state, the one
// logger (GetLogger), the session id, cached device facts and the reset that
// returns the library to its unconfigured state. The configuration and the
// makers of the identity services' collaborators join it with them.
//
// Library state: "" -> "INIT_STATE" (configured) -> "WORKFLOW_STATE" (runtime
// settings stored) -> "SHUTDOWN_STATE" (EnterShutdownState: controller gone,
// or the logging core's teardown at process end), which only Reset leaves.
//
// Lifetime: the factory lives until Reset or for ever (never destroyed at
// exit, so no late log call meets a destroyed logger); the logging core's
// teardown enters the shutdown state at exit.
//
// Locks, in this order: LogCallMutex (log sites), the state mutex (held by
// GetLogger for its whole call), the instance mutex.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/controller/AppRuntimeConfig.h"
#include "client/controller/LoggerHandle.h"
#include "client/controller/RuvodiLibConfig.h"
#include "client/identity/INUWorkflowMgr.h"
#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/IdentityMgtSystemConnector.h"
#include "client/identity/ZaruzEndpointConfig.h"
#include "client/platform/FileDescriptorHolder.h"
#include "client/platform/SessionIdentifier.h"
#include "client/identity/GUXWebAPIConnector.h"
#include "client/identity/NUWorkflowMgr.h"

namespace zaruz::ruvodi {

class RuvodiCommonLib;

namespace internal {
class DOVConnector;
class InMemoryStorage;
class RuvodiUCommands;
class StorageManager;
class UserPrincipalDao;
class UserProfileDao;
class UserPrincipalManager;
}  // namespace internal

class RuvodiLibFactory {
 public:
  static std::shared_ptr<RuvodiLibFactory> GetInstance();
  // Returns the library to its unconfigured state; true when a factory
  // existed. The helper channel is released; the session store is reset (the
  // local sign-out override stays); the cached proxy credentials are emptied;
  // the factory's logger and its file target go; the session id is released
  // (the next one is new); the device identifiers are derived again on their
  // next use; the process-wide descriptor is closed; the identity connector's
  // token, profile and throttle tables are emptied; and the state becomes
  // "WORKFLOW_STATE" with the shutdown armed again. False, changing nothing,
  // when there was none.
  static bool Reset();

  static std::string GetLibraryState();
  // Not forced: ignored while the state is "SHUTDOWN_STATE".
  static void SetLibraryState(const std::string& state, bool forced);
  // Once per arming: the state becomes "SHUTDOWN_STATE"; GetLogger then gives
  // no logger.
  static void EnterShutdownState();

  static std::shared_ptr<internal::SessionIdentifier> GetSessionId();
  static RuvodiCommonLib& GetCommonLib();
  // The factory's process-wide descriptor holder, closed by the reset.
  static internal::FileDescriptorHolder& ProcessFileDescriptor();

  // A new workflow-service connector, owned by the caller, with its own copy
  // of the configuration's workflow-service URL (none without a configuration:
  // it must then not be used).
  static std::unique_ptr<internal::GUXWebAPIConnector> MakeGUXWebAPIConnector();
  // The web-workflow manager's texts as they are now: configuration,
  // run-time settings (empty when not set), device facts, the identity
  // service's authorize URL and the library state. Null without a
  // configuration.
  static std::unique_ptr<internal::NUWorkflowMgrTexts> MakeNUWorkflowMgrTexts();
  // A new web-workflow manager over those texts, a new workflow-service
  // connector and the given collaborators; null without a configuration.
  static std::unique_ptr<internal::NUWorkflowMgr> MakeNUWorkflowMgr(
      const internal::IdentityCollaborators& collaborators);
  // The same with the library's own collaborators (LibraryIdentityCollaborators).
  static std::unique_ptr<internal::NUWorkflowMgr> MakeNUWorkflowMgr();

  // The library's configuration, from the application's configuration until
  // the next one or the reset; null before. Shared, so a reader keeps the one
  // it read while it is replaced.
  static void SetLibConfig(std::unique_ptr<RuvodiLibConfig> config);
  static std::shared_ptr<const RuvodiLibConfig> GetLibConfig();
  // The application's run-time settings (until replaced or the reset); the
  // locale is "" and the record null before they are set.
  static void SetAppLocale(const AppRuntimeConfig& runtime);
  static std::string GetAppLocale();
  static std::shared_ptr<const AppRuntimeConfig> GetAppRuntimeConfig();
  // Endpoints of the configured environment and base-URL table; of 5 (PROD)
  // and the built-in table without a configuration. The caller owns it.
  static std::unique_ptr<internal::ZaruzEndpointConfig> MakeEndpointConfig();
  // A new identity connector, owned by the caller, throttling off. Each empty
  // text is replaced by the configuration's client id, secret or scope; the
  // host is the configuration's identity-service base URL. Without a
  // configuration the given texts stand and the host is empty.
  static std::unique_ptr<internal::DOVConnector> MakeDOVConnector(const std::string& scope,
                                                                  const std::string& clientId,
                                                                  const std::string& clientSecret);

  // Whether the library runs in a virtual desktop (never on this platform):
  // asked until the platform answers once.
  bool IsVDIEnvironment();
  // The "SyncAuth" preference, read once.
  bool IsSyncAuthEnabled();
  // The host name, asked once ("unknown-machine" when the platform fails).
  std::string GetMachineName();
  // The user-device hash, asked until the platform gives one ("" before).
  std::string GetDeviceId();
  // The device identifier of type 0; the last one had after a failure.
  std::string GetDeviceIdentifier();
  // The platform start-up hook of the factory: nothing on this platform.
  static void PlatformHook() {}

  // A new storage manager, owned by the caller, for the library's environment
  // (LibraryEnvironment) with this factory's VDI flag. The kind is kept as
  // given (the library's stores ask for 1).
  std::unique_ptr<internal::StorageManager> MakeStorageManager(int kind);
  // The same for a given environment (1, 2 or 5).
  std::unique_ptr<internal::StorageManager> MakeStorageManager(int kind, int environment);

  // Test seam: what MakeStorageManager makes instead of the platform-backed
  // manager (its result may be null: "no storage"). Process-wide, kept across
  // the reset; an empty maker restores the platform's.
  using StorageManagerMaker =
      std::function<std::unique_ptr<internal::StorageManager>(int environment, bool vdi, int kind)>;
  static void SetStorageManagerMaker(StorageManagerMaker maker);

  // The identity services' objects as the library's own operations make
  // them, one per operation, owned by the caller: a test's fake when one is
  // installed below, else the real one (none where it cannot be made).
  // The identity connector's settings: each empty text is the configuration's
  // client id, secret or scope, the host its identity-service base URL;
  // without a configuration the texts as given and no host.
  static std::unique_ptr<internal::IdentityMgtSystemConnector> MakeIdentityConnector(
      const std::string& scope, const std::string& clientId, const std::string& clientSecret);
  std::unique_ptr<internal::IUserPrincipalMgr> MakePrincipalManager();
  std::unique_ptr<internal::INUWorkflowMgr> MakeWorkflowManager();
  // Test seams for the three makers above, process-wide and kept across the
  // reset; an empty maker restores the real objects.
  using IdentityConnectorMaker = std::function<std::unique_ptr<internal::IdentityMgtSystemConnector>(
      const internal::DOVConnectorConfig& settings)>;
  using PrincipalManagerMaker = std::function<std::unique_ptr<internal::IUserPrincipalMgr>()>;
  using WorkflowManagerMaker = std::function<std::unique_ptr<internal::INUWorkflowMgr>()>;
  static void SetIdentityConnectorMaker(IdentityConnectorMaker maker);
  static void SetPrincipalManagerMaker(PrincipalManagerMaker maker);
  static void SetWorkflowManagerMaker(WorkflowManagerMaker maker);

  // The environment of the library's items: the configuration's, else the
  // environment override, else production (5).
  static int LibraryEnvironment();
  // The process-wide helper-application channel, its caller named by the
  // configured application id followed by its version (no separator). The
  // channel keeps the name of its first use until the reset releases it.
  static std::shared_ptr<internal::RuvodiUCommands> GetRuvodiUCommands();
  static std::shared_ptr<internal::RuvodiUCommands> GetRuvodiUCommands(const std::string& appId,
                                                                       const std::string& appVersion);
  static internal::InMemoryStorage& GetInMemoryStorage();
  // The library's ingest analytics (RuvodiIngestManager): started once by the
  // controller with its run mode as the operating mode, shut down when it goes.
  static void StartIngest(int32_t operatingMode);
  static void ShutdownIngest();

  // New stores and principal managers, owned by the caller, over storage
  // managers of kind 1. Every caller makes its own manager; none is shared.
  std::unique_ptr<internal::UserPrincipalDao> MakeUserPrincipalDao();
  std::unique_ptr<internal::UserProfileDao> MakeUserProfileDao();
  std::unique_ptr<internal::UserPrincipalManager> MakeUserPrincipalManager();
  // The identifier the library sends to the identity service as its device
  // id, kept by the factory until the reset. Not `fromFactoryOnly`: a stored
  // principal's decrypted identifier, when there is one, is taken first. Made
  // as a new UUID while none is known; "" only when that fails.
  std::string GetIdentifierForDOVInteraction(bool fromFactoryOnly);

  // Builds the logger and its file target on first use (see GetLogger).
  LoggerHandle CreateLogger(const std::string& component, const std::string& name,
                            const std::string& suffix);
  // The path of the library's log file; empty before the first CreateLogger.
  std::string GetLogFilePath();

  RuvodiLibFactory();
  ~RuvodiLibFactory();
  RuvodiLibFactory(const RuvodiLibFactory&) = delete;
  RuvodiLibFactory& operator=(const RuvodiLibFactory&) = delete;

 private:
  std::mutex machineNameMutex_;
  std::string machineName_;
  std::mutex deviceIdMutex_;
  std::string deviceId_;
  std::mutex deviceIdentifierMutex_;
  std::string deviceIdentifier_;
  std::shared_ptr<internal::Logger> logger_;
  std::mutex logFilePathMutex_;  // innermost: nothing logs under it
  std::string logFilePath_;
  bool ownsShutdown_ = true;
  std::mutex vdiMutex_;
  bool vdi_ = false;
  bool vdiUnread_ = true;
  std::mutex configMutex_;  // innermost: nothing logs under it
  std::shared_ptr<const RuvodiLibConfig> libConfig_;
  std::shared_ptr<const AppRuntimeConfig> appRuntimeConfig_;
  std::mutex syncAuthMutex_;
  bool syncAuth_ = false;
  bool syncAuthUnread_ = true;
  std::mutex identifierMutex_;  // outermost: held while the principal is read
  std::string identifierForDOVInteraction_;
};

// The library's logger for a log site's component. On the first call (and the
// first after a reset) it builds the logger and its file target
// "RuvodiClient_<name><suffix>.log" ("RuvodiClient_default.log" when both are
// empty) in the logs folder, with the level of the log-control file of
// <name>; later names are ignored. Empty after the shutdown state or when the
// logger cannot be built. Log sites call it holding LogCallMutex (LogCall.h).
LoggerHandle GetLogger(const std::string& component, const std::string& name,
                       const std::string& suffix);

}  // namespace zaruz::ruvodi
