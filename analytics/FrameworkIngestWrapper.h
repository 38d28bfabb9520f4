#pragma once
// FrameworkIngestWrapper: the installer's ingest facade (zzapp::IngestWrapper)
// over the ingest framework (IngestFunctions.h). It keeps the common fields
// every event carries, turns each call into one queued ingest event, and
// offers the builders callers use to add progress, error and page fields.
//
// Threads: any thread may call it. The common fields are guarded by one lock
// of the facade, held only to change or copy them, never around framework
// calls. The processor-name thread started by initialize is joined by
// flushAndShutdown and by the destructor.

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "analytics/AnalyticsFacadeOptions.h"
#include "app/IngestWrapper.h"
#include "core/ThreadHelper.h"
#include "zz/InstallerVersion.h"

namespace zzanalytics {

class FrameworkIngestWrapper : public zzapp::IngestWrapper {
 public:
  static constexpr const char* kProject = "ravorezuvav-service";
  static constexpr const char* kIngestType = "pulsewell";
  static constexpr const char* kApiKey = "ravorezuvav-service";
  static constexpr const char* kInstallerVersion = ZZ_INSTALLER_VERSION;

  explicit FrameworkIngestWrapper(AnalyticsFacadeOptions options = {});
  ~FrameworkIngestWrapper() override;

  void initialize(bool offline) override;
  // Waits up to the flush limit for queued events, then stops the framework.
  void flushAndShutdown() override;

  int sendEvent(const std::string& contextGuid, const std::string& subcategory,
                const std::string& type, const std::string& subtype, const std::string& value,
                const zzapp::ParamMap& params) override;
  int sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                     const std::string& subtype, int errorCode, const std::string& errorType,
                     const std::string& description, int subErrorCode,
                     const zzapp::ParamMap& params) override;
  void sendQuitClickedEvent() override;
  std::string getInstallSubcategory() override;
  std::string getSubcategory() override;
  void addREZStatusData(const std::string& statusXml, zzapp::ParamMap& params,
                        std::string& out) override;
  void addProgressParams(zzapp::ParamMap& params) override;
  void addErrorParams(zzapp::ParamMap& params) override;
  void addPageParams(zzapp::ParamMap& params) override;

  void setUserGuid(const std::string& guid) override;
  void setUserServiceCode(const std::string& code) override;
  void setUserServiceLevel(const std::string& level) override;
  void setCountryCode(const std::string& code) override;
  void setProxyCredentials(const std::string& userName, const std::string& password) override;
  void setUpdateFlag(bool update) override;
  void setInstalledVersion(const std::string& version) override;
  void setDownloadStarted(bool started) override;
  bool isDownloadStarted() override;
  void setInstallStarted(bool started) override;
  bool isInstallStarted() override;

  // A copy of the common fields (tests).
  std::map<std::string, std::string> commonFields() const;

 private:
  void initCommonFields(bool offline, const AnalyticsInputs& in);
  // The processor thread's body: "source.device" from the processor's name.
  void fetchProcessorName();
  // The per-event rows and the EDT rule.
  void refreshUserFields(const AnalyticsInputs& in);
  void setIfNotEmpty(const char* key, const std::string& value);
  int createAndSendEvent(const zzapp::ParamMap& eventKeys);
  void joinProcessorThread();

  AnalyticsFacadeOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> commonFields_;
  bool isUpdate_ = false;
  std::string installedVersion_;
  std::string userAgent_;
  std::string osVersionText_;
  std::string bitnessText_;
  bool downloadStarted_ = false;
  bool installStarted_ = false;
  bool initialized_ = false;
  bool shutDown_ = false;
  zevozo::ThreadHelper processorThread_;  // joinable
};

}  // namespace zzanalytics
