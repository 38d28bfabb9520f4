#pragma once
// ZozovWrapper: the older analytics service's facade, a process-wide
// singleton. The analytics subsystem implements it and installs its factory at
// start-up (setFactory); until then getInstance gives the inert stand-in.
//
// destroyInstance calls flushAndShutdown, whose time limit belongs to the
// implementation (up to 20 s in the real facade), then deletes the facade.

#include <functional>
#include <memory>
#include <string>

#include "app/ServiceTypes.h"
#include "app/rez_abi.h"

namespace zzapp {

class ZozovWrapper {
 public:
  using Factory = std::function<std::unique_ptr<ZozovWrapper>()>;

  // Never null.
  static ZozovWrapper* getInstance();
  static void destroyInstance();
  // Null restores the default (the inert stand-in). Takes effect at the next
  // creation.
  static void setFactory(Factory factory);
  // Drops the instance without flushing and restores the default factory.
  static void resetForTesting();

  virtual ~ZozovWrapper() = default;

  virtual void flushAndShutdown() = 0;

  // "VIVO_SERVICE" with eventType = name ("zov-..."), extra parameters added.
  virtual void sendServiceEvent(const std::string& name) = 0;
  // Writes eventType = name into the caller's map (replacing any value; it
  // stays there), then sends the map's entries with the event.
  virtual void sendServiceEventWithParams(const std::string& name, ParamMap& params) = 0;
  virtual void sendDownloadStartEvent() = 0;
  virtual void sendDownloadEndEvent(const REZProgressInfo& info) = 0;
  virtual void sendDownloadFatalErrorEvent(const std::string& codeName,
                                           const std::string& subCodeName, bool cancelled,
                                           const REZProgressInfo& info) = 0;
  virtual void sendInstallStartEvent() = 0;
  virtual void sendInstallEndEvent() = 0;
  virtual void sendInstallFatalErrorEvent(const std::string& codeNameOrStatus) = 0;
  virtual void sendDownloadRetryEvent(const std::string& errorName) = 0;
  virtual void sendQuitClickedEvent() = 0;
  // At most once per run for each of start and end; true when sent.
  virtual bool sendCarouselLoadEvent(bool start) = 0;
  virtual void sendDataCollectionConsentEvent(const ParamMap& params, bool alreadyAccepted) = 0;
  // The event that the run asked for proxy credentials: sent at most once per
  // process however often it is called.
  virtual void sendProxyModeEvent() = 0;
  virtual void setProxyCredentials(const std::string& userName, const std::string& password) = 0;

  // Fields set by the application core.
  virtual void setInstallType(const std::string& type) = 0;  // "Update", "VUZ", "ESD-Update", "ESD"
  virtual void setInstalledVersion(const std::string& version) = 0;
  virtual void setUserGuid(const std::string& guid) = 0;
  virtual void setCountryCode(const std::string& code) = 0;
  virtual void setInstallResult(const std::string& result) = 0;

  // Code-to-name tables; a code without an entry gives its decimal text.
  virtual std::string getREZStatusName(int code) = 0;
  virtual std::string getDownloadErrorName(int code) = 0;
};

}  // namespace zzapp
