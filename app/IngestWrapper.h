#pragma once
// IngestWrapper: the ingest analytics facade, a process-wide singleton made
// like ZozovWrapper (factory installed by the analytics subsystem, inert
// stand-in until then).

#include <functional>
#include <memory>
#include <string>

#include "app/ServiceTypes.h"

namespace zzapp {

class IngestWrapper {
 public:
  using Factory = std::function<std::unique_ptr<IngestWrapper>()>;

  static IngestWrapper* getInstance();  // never null
  static void destroyInstance();
  static void setFactory(Factory factory);
  static void resetForTesting();

  virtual ~IngestWrapper() = default;

  // Starts the ingest framework; offline: the installer runs from an offline layout.
  virtual void initialize(bool offline) = 0;
  virtual void flushAndShutdown() = 0;

  // One event: "event.context_guid" (contextGuid, only when not empty),
  // subcategory, type, subtype, value (only when not empty), the parameters
  // and the common fields. Callers do not read the result.
  virtual int sendEvent(const std::string& contextGuid, const std::string& subcategory,
                        const std::string& type, const std::string& subtype,
                        const std::string& value, const ParamMap& params) = 0;
  virtual int sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                             const std::string& subtype, int errorCode,
                             const std::string& errorType, const std::string& description,
                             int subErrorCode, const ParamMap& params) = 0;
  virtual void sendQuitClickedEvent() = 0;
  // "DUD Update" in update runs, else "DUD Install".
  virtual std::string getInstallSubcategory() = 0;
  // Adds each //install_result/zozov_params/param of the status XML as
  // "dud.<name>" and rewrites `out` as "name : value {{|}} ..." ("" when the
  // XML does not parse).
  virtual void addREZStatusData(const std::string& statusXml, ParamMap& params,
                                std::string& out) = 0;
  // The subcategory of the current screen's events: "VORIRO", or "SSO" on the
  // sign-in screens of a sign-in in the external browser.
  virtual std::string getSubcategory() = 0;
  // Add to `params`: the workflow's progress estimate; its current error
  // ("event.error_code" among others); the current page's name, time and
  // visit count. Entries already there are replaced; nothing else is removed.
  virtual void addProgressParams(ParamMap& params) = 0;
  virtual void addErrorParams(ParamMap& params) = 0;
  virtual void addPageParams(ParamMap& params) = 0;

  virtual void setUserGuid(const std::string& guid) = 0;
  virtual void setUserServiceCode(const std::string& code) = 0;
  virtual void setUserServiceLevel(const std::string& level) = 0;
  virtual void setCountryCode(const std::string& code) = 0;
  virtual void setProxyCredentials(const std::string& userName, const std::string& password) = 0;
  virtual void setUpdateFlag(bool update) = 0;
  virtual void setInstalledVersion(const std::string& version) = 0;
  // Gates of the download-end/error and install-end/error events.
  virtual void setDownloadStarted(bool started) = 0;
  virtual bool isDownloadStarted() = 0;
  virtual void setInstallStarted(bool started) = 0;
  virtual bool isInstallStarted() = 0;
};

}  // namespace zzapp
