#pragma once
// The installer's wrapper over the sign-in client library: builds the
// library's configuration record, starts the library, and turns its
// asynchronous requests (an id at once, the answer later through a callback
// on a library thread) into blocking calls with time-outs, through the
// rendezvous table. Every failure is reported as one ingest error event
// (705, "Boot Strap", "roz", "API:code:description") and as a short detail
// text for the caller.
//
// The library's callbacks reach this object directly (they capture it), so
// the library is destroyed before the table and the object; the destructor
// first wakes every blocking call and waits until none is inside one.
//
// Secrets: device tokens and token answers are never logged; workflow texts
// and URLs are logged with their queries cut off.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ports/UserProfilePort.h"
#include "client/identity/EndpointBaseUrls.h"
#include "signin/RuvodiAsyncAPIManager.h"
#include "signin/SignInLibrary.h"

namespace zzapp {
class IngestWrapper;
}

namespace zzsignin {

struct RuvodiWrapperSettings {
  bool stageEnvironment = false;  // library environment 2, else 5
  std::string locale;             // the installer's locale for the library's run-time record
  // The library's service base URLs (identity, workflow, log collection,
  // ingest); none: the library's built-in ones.
  std::optional<zaruz::ruvodi::internal::EndpointBaseUrls> endpointBaseUrls;
  int readyTimeoutMs = 60000;
  int signInUrlTimeoutMs = 60000;
  int deviceTokenTimeoutMs = 200000;
  int profileTimeoutMs = 200000;
  // Where the error events go; none: the process's IngestWrapper.
  std::function<zzapp::IngestWrapper*()> ingest;
};

class RuvodiWrapper {
 public:
  static constexpr const char* kAppId = "ZadarizizoInstaller1";
  static constexpr const char* kAppVersion = "2.1";
  static constexpr const char* kAppName = "Duzozuzadi Razivuved";

  RuvodiWrapper(RuvodiWrapperSettings settings, SignInLibraryMaker makeLibrary);
  ~RuvodiWrapper();
  RuvodiWrapper(const RuvodiWrapper&) = delete;
  RuvodiWrapper& operator=(const RuvodiWrapper&) = delete;

  bool initRuvodiAppLibConfig(const std::string& clientId, const std::string& clientSecret,
                              const std::string& scope);
  // Configuration, library, start; readiness is then pending.
  bool initializeRuvodiWrapper(const std::string& clientId, const std::string& clientSecret,
                               const std::string& scope);
  // False only when the library did not become ready in time.
  bool waitForRuvodiReadyCB();
  // 0 becomes 1 (online).
  zzapp::NetworkState getNetworkState();
  // The start-up's check again, with the credentials the library holds now:
  // the library's sign-in request, which (nobody signed in) makes the workflow
  // service's unauthenticated request. Proxy authentication needed, offline
  // (also when no answer comes in time), else online; getNetworkState
  // reports it from then on.
  zzapp::NetworkState checkNetworkAgain();
  bool getVoriroURL(std::string& url, std::string& error);
  bool parseWorkflowResultForVoriro(const std::string& workflow, std::string& url, std::string& error);
  bool storeDeviceToken(const std::string& deviceToken, std::string& error);
  // The profile text is the library's token answer: it holds the access token.
  bool getDOVProfile(std::string& profile, std::string& error);
  bool getDOVDeviceID(std::string& id);
  bool setProxyCredentials(const std::string& user, const std::string& password, bool saveOnDisk);
  bool getProxyCredentials(std::string& user, std::string& password);
  bool getUserGuid(std::string& guid);
  bool isDeviceTokenPresent();

  // The library's callbacks.
  void _ProfileReadyCallback(uint64_t requestId);
  void _WorkflowReadyCallback(uint64_t requestId);
  void GetDovAccessToken_profileNotifier(uint64_t requestId);

  std::string getWorkflowresultFromMap(int number);
  void addWorkflowresultToMap(int number, const std::string& workflow);

  const zaruz::ruvodi::RuvodiAppLibConfig* config() const { return config_.get(); }

 private:
  // Counts a blocking call for the destructor.
  class CallScope {
   public:
    explicit CallScope(RuvodiWrapper& owner);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    RuvodiWrapper& owner_;
  };

  void sendRuvodiErrorEvent(const std::string& api, int code, const std::string& description,
                            const std::string& extra);
  // After a sign-in the library refused: where the library's log has the
  // token request's answer, with the status and error code it recorded.
  void logTokenRequestFailure(SignInLibrary& lib);
  SignInLibrary* library();

  RuvodiWrapperSettings settings_;
  SignInLibraryMaker makeLibrary_;
  std::unique_ptr<zaruz::ruvodi::RuvodiAppLibConfig> config_;
  std::unique_ptr<RuvodiAsyncAPIManager> table_;
  std::mutex libraryMutex_;  // guards the library pointer, not its calls
  std::unique_ptr<SignInLibrary> library_;
  std::mutex workflowMutex_;
  std::map<int, std::string> workflowResults_;  // under workflowMutex_
  std::atomic<int> networkState_{zzapp::kNetworkUnknown};
  std::mutex callsMutex_;
  std::condition_variable callsDone_;
  int calls_ = 0;  // under callsMutex_
};

}  // namespace zzsignin
