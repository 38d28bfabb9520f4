#pragma once
// FrameworkZozovWrapper: the installer's Zozov facade (zzapp::ZozovWrapper)
// over the Zozov framework (ZozovFunctions.h). It registers the installer as
// the client "vivo_client" once, adds the same common parameters to every
// event, and keeps the started flags that gate the download and install
// events. Every event is queued except the fatal error of a cancelled
// download, which is posted before the call returns.
//
// Threads: any thread. One lock of the facade is held while an event is built
// (building may fill the country code) and while a member changes; the
// framework serialises its own tables and queue.

#include <map>
#include <mutex>
#include <string>

#include "analytics/AnalyticsFacadeOptions.h"
#include "app/ZozovWrapper.h"

namespace zzanalytics {

class FrameworkZozovWrapper : public zzapp::ZozovWrapper {
 public:
  static constexpr int kEnvironment = 7;  // the production endpoint

  // Initialises the framework and registers the client.
  explicit FrameworkZozovWrapper(AnalyticsFacadeOptions options = {});
  ~FrameworkZozovWrapper() override;

  // Waits up to the flush limit for queued events, then stops the framework.
  void flushAndShutdown() override;

  void sendServiceEvent(const std::string& name) override;
  void sendServiceEventWithParams(const std::string& name, zzapp::ParamMap& params) override;
  void sendDownloadStartEvent() override;
  void sendDownloadEndEvent(const REZProgressInfo& info) override;
  void sendDownloadFatalErrorEvent(const std::string& codeName, const std::string& subCodeName,
                                   bool cancelled, const REZProgressInfo& info) override;
  void sendInstallStartEvent() override;
  void sendInstallEndEvent() override;
  void sendInstallFatalErrorEvent(const std::string& codeNameOrStatus) override;
  void sendDownloadRetryEvent(const std::string& errorName) override;
  void sendQuitClickedEvent() override;
  void sendProxyModeEvent() override;
  bool sendCarouselLoadEvent(bool start) override;
  void sendDataCollectionConsentEvent(const zzapp::ParamMap& params, bool alreadyAccepted) override;
  void setProxyCredentials(const std::string& userName, const std::string& password) override;

  void setInstallType(const std::string& type) override;
  void setInstalledVersion(const std::string& version) override;
  void setUserGuid(const std::string& guid) override;
  void setCountryCode(const std::string& code) override;
  void setInstallResult(const std::string& result) override;

  std::string getREZStatusName(int code) override;
  std::string getDownloadErrorName(int code) override;

  // The product-install status names (codes 0 to 215 with a name).
  static const std::map<int, std::string>& RezStatusNames();
  // The proxy-mode event is sent once per process; tests start over.
  static void resetProxyModeForTesting();

 private:
  // Builds and submits one event; with `now` posted before returning.
  void createAndSendEvent(const std::string& name, const zzapp::ParamMap& params,
                          const REZProgressInfo* progress, bool now);

  AnalyticsFacadeOptions options_;
  std::mutex mutex_;
  const char* clientApp_ = nullptr;
  std::string userGuid_;
  std::string osBitness_;
  bool downloadStarted_ = false;
  bool installStarted_ = false;
  bool carouselStartSent_ = false;
  bool carouselEndSent_ = false;
  std::string installMode_ = "Fresh";
  std::string osVersion_;
  std::string countryCode_;
  std::string installedVersion_;
  std::string installResultXml_;
  bool shutDown_ = false;
};

}  // namespace zzanalytics
