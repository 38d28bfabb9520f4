#pragma once
// The web-workflow manager over its state (NUWorkflowMgrImpl). Manage account
// and error notification first get an access token for the stored device
// token; when the service refuses a cached one with 401 they fetch a fresh
// token and ask once more, except while the library shuts down. Alternate
// user and adhoc requests use no access token and are never repeated.
// Synchronous, on the caller's thread; no lock of its own.

#include <memory>
#include <string>

#include "client/identity/INUWorkflowMgr.h"
#include "client/identity/NUWorkflowMgrImpl.h"

namespace zaruz::ruvodi::internal {

class NUWorkflowMgr : public INUWorkflowMgr {
 public:
  explicit NUWorkflowMgr(std::unique_ptr<NUWorkflowMgrImpl> impl);

  WorkflowMgrStatus GetDeviceTokenAndId(std::string& deviceToken, std::string& deviceId) override;
  // 0 with the workflow; 218 without a stored principal (nothing sent); 0 and
  // no workflow for a principal without a device token; 220 after the
  // identity service refused the device token (the library signs out); 233
  // with the identity service's own workflow; otherwise the mapped failure.
  RuvodiStatusCode GetManageAccountWorkflow(std::string& workflow) override;
  WorkflowMgrStatus GetErrorNotificationWorkflow(const std::string& errorCode, const std::string& errorMessage,
                                                 std::string& workflow) override;
  WorkflowMgrStatus GetAlternateUserWorkflow(const std::string& clientId, const std::string& scope,
                                             std::string& workflow) override;
  WorkflowMgrStatus GetAdhocWorkflow(const AdhocWorkflowRequest& request, std::string& workflow) override;
  NUWorkflowMgrImpl* GetImpl() override { return impl_.get(); }

 private:
  std::unique_ptr<NUWorkflowMgrImpl> impl_;
};

}  // namespace zaruz::ruvodi::internal
