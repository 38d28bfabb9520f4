#pragma once
// The controller's predefined ("mocked") workflow results: what it reports
// in place of a web workflow the application never showed. Built before any
// controller exists, never changed; users take copies.
//
// Each has id = instanceId = its trigger name, version "1", type
// "MOCKED_WORKFLOW", and a "ruvodi_lib://workflow_result?..." response.

#include <memory>

#include "client/identity/WorkflowResult.h"

namespace zaruz::ruvodicontroller {

struct MockedWorkflowResults {
  // "?error_code=device_token_added"
  static const std::shared_ptr<const ruvodi::internal::WorkflowResult> kDeviceTokenAdded;
  // "?error_code=device_token_invalidated&invalidated_user="
  static const std::shared_ptr<const ruvodi::internal::WorkflowResult> kDeviceTokenInvalidated;
  // "?trigger_code=workflow_module_signout_action"
  static const std::shared_ptr<const ruvodi::internal::WorkflowResult> kSignoutUserWithoutConfirmation;
  // "?trigger_code=signout_menu_click"
  static const std::shared_ptr<const ruvodi::internal::WorkflowResult> kSignoutUser;
  // "?trigger_code=signin_menu_click"
  static const std::shared_ptr<const ruvodi::internal::WorkflowResult> kSigninUser;
};

}  // namespace zaruz::ruvodicontroller
