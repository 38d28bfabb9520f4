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

#include <memory>
#include <mutex>
#include <string>

#include "client/controller/AppRuntimeConfig.h"
#include "client/controller/LoggerHandle.h"
#include "client/controller/RuvodiLibConfig.h"
#include "client/identity/ZaruzEndpointConfig.h"
#include "client/platform/FileDescriptorHolder.h"
#include "client/platform/SessionIdentifier.h"

namespace zaruz::ruvodi {

class RuvodiCommonLib;

namespace internal {
class DOVConnector;
class InMemoryStorage;
class RuvodiUCommands;
class StorageManager;
}  // namespace internal

class RuvodiLibFactory {
 public:
  static std::shared_ptr<RuvodiLibFactory> GetInstance();
  // True when a factory existed: the helper channel is released, the session
  // store is reset (the local sign-out override stays), the cached proxy
  // credentials are emptied, its logger
  // (and file target) goes, the
  // session id is released (the next one is new), the device identifiers are
  // derived again on their next use, the process-wide descriptor
  // is closed, the identity connector's token, profile and throttle tables
  // are emptied, and the state becomes "WORKFLOW_STATE" with the shutdown armed
  // again. False, changing nothing, when there was none.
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

  // A new storage manager, owned by the caller, for the library's environment
  // (LibraryEnvironment) with this factory's VDI flag. The kind is kept as
  // given (the library's stores ask for 1).
  std::unique_ptr<internal::StorageManager> MakeStorageManager(int kind);
  // The same for a given environment (1, 2 or 5).
  std::unique_ptr<internal::StorageManager> MakeStorageManager(int kind, int environment);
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

  // Builds the logger and its file target on first use (see GetLogger).
  LoggerHandle CreateLogger(const std::string& component, const std::string& name,
                            const std::string& suffix);

  RuvodiLibFactory();
  ~RuvodiLibFactory();
  RuvodiLibFactory(const RuvodiLibFactory&) = delete;
  RuvodiLibFactory& operator=(const RuvodiLibFactory&) = delete;

 private:
  std::shared_ptr<internal::Logger> logger_;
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
