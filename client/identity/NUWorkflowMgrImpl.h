#pragma once
// The web-workflow manager's state: eighteen texts copied in when it is made
// (snapshots: later changes of the configuration or the library state do not
// reach them), the collaborators it makes its objects with, and three owned
// objects (identity connector, workflow-service connector, principal
// manager). It also writes the request bodies: JSON objects of strings
// (currentTimestamp an unsigned number) with the stream writer's defaults.

#include <memory>
#include <string>

#include "client/identity/IGUXWebAPIConnector.h"
#include "client/identity/INUWorkflowMgr.h"
#include "client/identity/IdentityCollaborators.h"

namespace zaruz::ruvodi::internal {

struct NUWorkflowMgrTexts {
  std::string appId;                // "ruvodiAppId"
  std::string appVersion;           // "ruvodiAppVersion"
  std::string runtimeMode;          // "ruvodiLibRuntimeMode"
  std::string libVersion;           // "ruvodiLibVersion"
  std::string locale;               // "locale"
  std::string appNameForLocale;     // "appNameForLocale"
  std::string appVersionForLocale;  // "appVersionForLocale"
  std::string osName;               // "osName"
  std::string osVersion;            // "osVersion"
  std::string deviceId;             // "deviceId"; the adhoc "dovDeviceId" by default
  std::string osUserId;             // "osUserId"
  std::string deviceName;           // "deviceName"
  std::string clientId;             // the adhoc "dovClientId"
  std::string authorizeUrl;         // not sent
  std::string scope;                // the adhoc "dovScope"
  std::string redirectUri;          // not sent
  std::string launchState;          // "ruvodiAppLaunchState"
  std::string appProfileScope;      // "ruvodiAppProfileScope"
};

class NUWorkflowMgrImpl {
 public:
  // Makes its identity connector and principal manager with the collaborators.
  NUWorkflowMgrImpl(NUWorkflowMgrTexts texts, std::unique_ptr<IGUXWebAPIConnector> workflowConnector,
                    IdentityCollaborators collaborators);
  // Releases the principal manager, then the workflow-service connector, then
  // the identity connector.
  ~NUWorkflowMgrImpl();
  NUWorkflowMgrImpl(const NUWorkflowMgrImpl&) = delete;
  NUWorkflowMgrImpl& operator=(const NUWorkflowMgrImpl&) = delete;

  const NUWorkflowMgrTexts& GetTexts() const { return texts_; }
  const IdentityCollaborators& GetCollaborators() const { return collaborators_; }
  // Null when the collaborator made none.
  IdentityMgtSystemConnector* GetIdentityConnector() const { return identityConnector_.get(); }
  IGUXWebAPIConnector* GetWorkflowConnector() const { return workflowConnector_.get(); }
  IUserPrincipalMgr* GetPrincipalManager() const { return principalManager_.get(); }

  // The bodies; false (body unchanged) when writing fails.
  bool BuildManageAccountBody(std::string& body) const;
  bool BuildErrorNotificationBody(const std::string& errorCode, const std::string& errorMessage,
                                  std::string& body) const;
  bool BuildAlternateUserBody(const std::string& clientId, const std::string& scope, std::string& body) const;
  // accessToken goes to "deviceDetails" and into "params"; dovDeviceId to "authDetails".
  bool BuildAdhocBody(const AdhocWorkflowRequest& request, const std::string& accessToken,
                      const std::string& dovDeviceId, std::string& body) const;

 private:
  const NUWorkflowMgrTexts texts_;
  const IdentityCollaborators collaborators_;
  std::unique_ptr<IdentityMgtSystemConnector> identityConnector_;
  std::unique_ptr<IGUXWebAPIConnector> workflowConnector_;
  std::unique_ptr<IUserPrincipalMgr> principalManager_;
};

}  // namespace zaruz::ruvodi::internal
