/*
 * Builds the predefined workflow results during static initialization, through one helper that
 * uses the trigger name as both id and instance id. Other code shares the finished objects as
 * pointers to const.
 */
#include "client/controller/MockedWorkflowResults.h"

namespace zaruz::ruvodicontroller {

namespace {

std::shared_ptr<const ruvodi::internal::WorkflowResult> mockedWorkflowResult(const char* trigger,
                                                                               const char* query) {
  return std::make_shared<const ruvodi::internal::WorkflowResult>(
      trigger, trigger, "1", "MOCKED_WORKFLOW", std::string("ruvodi_lib://workflow_result?") + query);
}

}  // namespace

// These are initialized at run time, so a static initializer in another source file may still find
// the pointers null.
const std::shared_ptr<const ruvodi::internal::WorkflowResult> MockedWorkflowResults::kDeviceTokenAdded =
    mockedWorkflowResult("device_token_added", "error_code=device_token_added");
const std::shared_ptr<const ruvodi::internal::WorkflowResult> MockedWorkflowResults::kDeviceTokenInvalidated =
    mockedWorkflowResult("device_token_invalidated", "error_code=device_token_invalidated&invalidated_user=");
const std::shared_ptr<const ruvodi::internal::WorkflowResult>
    MockedWorkflowResults::kSignoutUserWithoutConfirmation =
        mockedWorkflowResult("signout_user_without_confirmation", "trigger_code=workflow_module_signout_action");
const std::shared_ptr<const ruvodi::internal::WorkflowResult> MockedWorkflowResults::kSignoutUser =
    mockedWorkflowResult("signout_user", "trigger_code=signout_menu_click");
const std::shared_ptr<const ruvodi::internal::WorkflowResult> MockedWorkflowResults::kSigninUser =
    mockedWorkflowResult("signin_user", "trigger_code=signin_menu_click");

}  // namespace zaruz::ruvodicontroller
