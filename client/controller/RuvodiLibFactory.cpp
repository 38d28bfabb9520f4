/*
 * Keeps the one process-wide factory, which holds the library's configuration, runtime settings,
 * logger and machine facts, and hands out the helpers that depend on them. Configuration is set
 * and read through GetInstance, which creates the factory on first use, while the library state
 * lives outside it in Globals and survives the factory. SetLibConfig moves the state to INIT_STATE
 * and SetAppLocale to WORKFLOW_STATE; after a shutdown neither takes effect until Reset. GetLogger
 * takes the state mutex and then the instance mutex, so code holding the instance mutex must not
 * ask for the state mutex.
 */
#include "client/controller/RuvodiLibFactory.h"

#include <utility>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibConfig.h"
#include "client/identity/DOVConnector.h"
#include "client/identity/DeviceIdentifier.h"
#include "client/identity/EnvironmentSelection.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogTargetDefault.h"
#include "client/platform/LoggingCore.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

constexpr char kShutdownState[] = "SHUTDOWN_STATE";
constexpr char kLogFilePrefix[] = "RuvodiClient_";

// Process-wide values, never freed: the library may be asked for its state or
// logger by threads that outlive static destruction.
struct Globals {
  std::mutex instanceMutex;
  std::shared_ptr<RuvodiLibFactory> instance;
  std::mutex stateMutex;
  std::string state;
  // Guarded by stateMutex like the state itself; makes entering the shutdown a single event until
  // Reset clears it.
  bool shutdownEntered = false;
  std::mutex makersMutex;
  RuvodiLibFactory::StorageManagerMaker storageManagerMaker;
};

Globals& globals() {
  static auto* g = new Globals();
  return *g;
}

}  // namespace

// Reads the preference at once, so the cached answer dates from the factory's creation. This runs
// inside GetInstance with the instance mutex held and must not lead back there.
RuvodiLibFactory::RuvodiLibFactory() { IsSyncAuthEnabled(); }

RuvodiLibFactory::~RuvodiLibFactory() {
  if (ownsShutdown_) EnterShutdownState();
}

std::shared_ptr<RuvodiLibFactory> RuvodiLibFactory::GetInstance() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.instanceMutex);
  // Created under the lock, so two threads calling first get the same factory.
  if (!g.instance) g.instance = std::make_shared<RuvodiLibFactory>();
  return g.instance;
}

// Returns false and changes nothing when no factory exists. Otherwise it drops the shared objects,
// empties the caches and reopens the library state; the next GetInstance makes a new factory.
bool RuvodiLibFactory::Reset() {
  Globals& g = globals();
  {
    std::lock_guard<std::mutex> lock(g.instanceMutex);
    if (!g.instance) return false;
    RuvodiUCommands::ReleaseInstance();
    InMemoryStorage::GetInstance().Reset();
    // Must come before the release: the destructor would otherwise enter the shutdown state,
    // taking the state mutex while the instance mutex is held. It also covers a factory that
    // another holder of the pointer destroys later.
    g.instance->ownsShutdown_ = false;
    g.instance.reset();
    SessionIdentifier::ReleaseInstance();
    ResetDeviceIdentifiers();
    ProcessFileDescriptor().Close();
  }
  // Outside the instance mutex: a cache lookup logs, and so reaches the
  // factory, while it holds its table's mutex; so does a save of the proxy
  // credentials while it holds their cache's.
  StorageManager::ClearProxyCredentialsCache();
  DOVConnector::ClearAllTables();
  // Forced, since a plain change would be ignored after a shutdown.
  SetLibraryState("WORKFLOW_STATE", true);
  std::lock_guard<std::mutex> lock(g.stateMutex);
  g.shutdownEntered = false;
  return true;
}

std::string RuvodiLibFactory::GetLibraryState() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.stateMutex);
  return g.state;
}

// Once the state is SHUTDOWN_STATE, an unforced change is dropped without notice.
void RuvodiLibFactory::SetLibraryState(const std::string& state, bool forced) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.stateMutex);
  if (forced || g.state != kShutdownState) g.state = state;
}

void RuvodiLibFactory::EnterShutdownState() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.stateMutex);
  if (g.shutdownEntered) return;
  g.shutdownEntered = true;
  g.state = kShutdownState;
}

std::shared_ptr<SessionIdentifier> RuvodiLibFactory::GetSessionId() {
  return SessionIdentifier::GetInstance();
}

RuvodiCommonLib& RuvodiLibFactory::GetCommonLib() { return RuvodiCommonLib::GetInstance(); }

FileDescriptorHolder& RuvodiLibFactory::ProcessFileDescriptor() {
  static auto* holder = new FileDescriptorHolder();
  return *holder;
}

void RuvodiLibFactory::SetLibConfig(std::unique_ptr<RuvodiLibConfig> config) {
  // Keeps the old record alive until the function ends, so it is not destroyed under the config
  // mutex. Readers that fetched it earlier hold their own share and can go on using it.
  std::shared_ptr<const RuvodiLibConfig> replaced;
  auto factory = GetInstance();
  {
    std::lock_guard<std::mutex> lock(factory->configMutex_);
    replaced = std::exchange(factory->libConfig_, std::shared_ptr<const RuvodiLibConfig>(std::move(config)));
  }
  SetLibraryState("INIT_STATE", false);
}

std::shared_ptr<const RuvodiLibConfig> RuvodiLibFactory::GetLibConfig() {
  auto factory = GetInstance();
  std::lock_guard<std::mutex> lock(factory->configMutex_);
  return factory->libConfig_;
}

void RuvodiLibFactory::SetAppLocale(const AppRuntimeConfig& runtime) {
  // Copied before the lock is taken, so later changes to the caller's object don't show and the
  // lock covers only the pointer assignment.
  auto copy = std::make_shared<const AppRuntimeConfig>(runtime);
  auto factory = GetInstance();
  {
    std::lock_guard<std::mutex> lock(factory->configMutex_);
    factory->appRuntimeConfig_ = copy;
  }
  SetLibraryState("WORKFLOW_STATE", false);
}

std::string RuvodiLibFactory::GetAppLocale() {
  auto runtime = GetAppRuntimeConfig();
  return runtime ? runtime->appLocale : std::string();
}

std::shared_ptr<const AppRuntimeConfig> RuvodiLibFactory::GetAppRuntimeConfig() {
  auto factory = GetInstance();
  std::lock_guard<std::mutex> lock(factory->configMutex_);
  return factory->appRuntimeConfig_;
}

std::unique_ptr<ZaruzEndpointConfig> RuvodiLibFactory::MakeEndpointConfig() {
  auto config = GetLibConfig();
  // Before any configuration is set, the endpoints are those of kEnvironmentProd.
  if (!config) return std::make_unique<ZaruzEndpointConfig>(kEnvironmentProd);
  return std::make_unique<ZaruzEndpointConfig>(config->GetEnvironment(), config->GetEndpointBaseUrls());
}

// Caches only a successful read. After a failed one the flag stays set, so the next call asks the
// system again.
bool RuvodiLibFactory::IsVDIEnvironment() {
  std::lock_guard<std::mutex> lock(vdiMutex_);
  if (vdiUnread_) {
    bool enabled = false;
    if (OSUtils::IsVdiModeEnabled(enabled) == 0) {
      vdi_ = enabled;
      vdiUnread_ = false;
    }
  }
  return vdi_;
}

// Unlike the VDI check, this asks the system once only: a failed read also clears the flag, and
// syncAuth_ keeps the value it had.
bool RuvodiLibFactory::IsSyncAuthEnabled() {
  std::lock_guard<std::mutex> lock(syncAuthMutex_);
  if (syncAuthUnread_) {
    bool enabled = false;
    if (OSUtils::GetSyncAuthPreference(enabled) == 0) syncAuth_ = enabled;
    syncAuthUnread_ = false;
  }
  return syncAuth_;
}

std::unique_ptr<StorageManager> RuvodiLibFactory::MakeStorageManager(int kind) {
  return MakeStorageManager(kind, LibraryEnvironment());
}

std::unique_ptr<StorageManager> RuvodiLibFactory::MakeStorageManager(int kind, int environment) {
  bool vdi = IsVDIEnvironment();
  StorageManagerMaker maker;
  {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.makersMutex);
    // Copied under the lock and called after it is released, so a maker may itself replace the
    // maker without a deadlock.
    maker = g.storageManagerMaker;
  }
  // The order differs from this method's own parameters: the environment comes first and the kind
  // last.
  if (maker) return maker(environment, vdi, kind);
  return std::make_unique<StorageManager>(environment, vdi, kind);
}

void RuvodiLibFactory::SetStorageManagerMaker(StorageManagerMaker maker) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.makersMutex);
  g.storageManagerMaker = std::move(maker);
}

// The fallback name is cached like a real one, so after a failed or empty first lookup the answer
// stays "unknown-machine" for this factory.
std::string RuvodiLibFactory::GetMachineName() {
  std::lock_guard<std::mutex> lock(machineNameMutex_);
  if (machineName_.empty()) {
    std::string name;
    try {
      OSUtils::GetMachineName(name);
    } catch (...) {
      name.clear();
    }
    machineName_ = name.empty() ? "unknown-machine" : name;
  }
  return machineName_;
}

// A failed lookup returns an empty text and is tried again on the next call; a hash once found is
// kept.
std::string RuvodiLibFactory::GetDeviceId() {
  std::lock_guard<std::mutex> lock(deviceIdMutex_);
  if (deviceId_.empty()) {
    std::string hash;
    if (OSUtils::GetUserDeviceHash(hash) == 0) deviceId_ = hash;
  }
  return deviceId_;
}

// Asks anew on every call, outside the lock. On failure the caller gets the last identifier that
// was found, or whatever the member held before if none was.
std::string RuvodiLibFactory::GetDeviceIdentifier() {
  std::string identifier;
  int status = internal::GetDeviceIdentifier(0, identifier);
  std::lock_guard<std::mutex> lock(deviceIdentifierMutex_);
  if (status == 0) deviceIdentifier_ = identifier;
  return deviceIdentifier_;
}

int RuvodiLibFactory::LibraryEnvironment() {
  // Takes the instance mutex through GetLibConfig: never call it with that held.
  if (auto config = GetLibConfig()) return config->GetEnvironment();
  int environment = kEnvironmentProd;
  ReadEnvironmentOverride(environment);
  return environment;
}

std::shared_ptr<RuvodiUCommands> RuvodiLibFactory::GetRuvodiUCommands() {
  // The channel is named after the configured application; callers ask only
  // after the configuration is set.
  auto config = GetLibConfig();
  return config ? GetRuvodiUCommands(config->GetAppId(), config->GetAppVersion())
                : GetRuvodiUCommands("", "");
}

std::shared_ptr<RuvodiUCommands> RuvodiLibFactory::GetRuvodiUCommands(const std::string& appId,
                                                                      const std::string& appVersion) {
  // The two texts are joined without a separator: "app" and "1.0" ask for "app1.0".
  return RuvodiUCommands::GetInstance(appId + appVersion);
}

InMemoryStorage& RuvodiLibFactory::GetInMemoryStorage() { return InMemoryStorage::GetInstance(); }

// The log file and target are set up by the first call alone; later calls ignore name and suffix
// and only change the component. This method takes no lock for logger_, and GetLogger protects it
// by calling with the state mutex held.
LoggerHandle RuvodiLibFactory::CreateLogger(const std::string& component, const std::string& name,
                                            const std::string& suffix) {
  if (!logger_) {
    auto target = std::make_shared<LogTargetDefault>("Ruvodi");
    target->ConfigureLogLevel(kLogInfo, name);
    // "app" and "_x" give "RuvodiClient_app_x.log"; with both empty the file is
    // "RuvodiClient_default.log".
    std::string stem = name + suffix;
    target->SetLogFile((kLogFilePrefix + (stem.empty() ? std::string("default") : stem) + ".log").c_str(),
                       "");
    {
      // The path has its own mutex, so GetLogFilePath can read it while another thread is creating
      // the logger.
      std::lock_guard<std::mutex> lock(logFilePathMutex_);
      logFilePath_ = target->GetFilePath();
    }
    LoggingCore::GetInstance()->AddLogTarget(target);
    auto logger = std::make_shared<Logger>("Ruvodi");
    logger->AdoptTarget(target);
    logger->SetSessionId(SessionIdentifier::GetInstance()->GetSessionId().c_str());
    logger->SetProductName("Ruvodi");
    logger->SetModuleName("ruvodi-lib");
    logger_ = logger;
  }
  logger_->SetComponentName(component.c_str());
  return LoggerHandle(logger_, component);
}

std::string RuvodiLibFactory::GetLogFilePath() {
  std::lock_guard<std::mutex> lock(logFilePathMutex_);
  return logFilePath_;
}

// Gives an empty handle after shutdown or when creating the logger throws a standard exception, so
// callers must be ready for one. The state mutex is held throughout, so nothing reached from
// CreateLogger may read or set the library state: the mutex is not recursive.
LoggerHandle GetLogger(const std::string& component, const std::string& name,
                       const std::string& suffix) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.stateMutex);
  if (g.state == kShutdownState) return {};
  try {
    return RuvodiLibFactory::GetInstance()->CreateLogger(component, name, suffix);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace zaruz::ruvodi
