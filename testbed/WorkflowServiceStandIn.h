#pragma once
// The workflow service played by the scripted server (http/scripted_server.py):
// its four POST routes, answered by the responder "workflow" (which checks
// each operation's headers and body objects, answers a small workflow JSON and
// echoes the request id in a response header spelled "x-request-id") or by any
// scripted answer, e.g. Responder("workflow_unauthorized") for a 401. Its log
// entries carry "workflow" ({operation, body}) and "workflow_error".

#include <json/json.h>

#include <string>
#include <vector>

#include "testbed/AnalyticsStandIns.h"

namespace zztestbed {

constexpr const char* kWorkflowManageAccountPath = "/v1/workflow/manage_account";
constexpr const char* kWorkflowErrorNotificationPath = "/v1/workflow/error_notification";
constexpr const char* kWorkflowAlternateUserPath = "/v1/workflow/auth/alternate_user";
constexpr const char* kWorkflowAdhocPath = "/workflow/adhoc/v1";

// Each list is played in order, the last answer repeating.
struct WorkflowServiceAnswers {
  std::vector<Json::Value> manageAccount{Responder("workflow")};
  std::vector<Json::Value> errorNotification{Responder("workflow")};
  std::vector<Json::Value> alternateUser{Responder("workflow")};
  std::vector<Json::Value> adhoc{Responder("workflow")};
};

// The four routes, to append to a script's "routes" beside other services'.
Json::Value WorkflowServiceRoutes(const WorkflowServiceAnswers& answers = WorkflowServiceAnswers());
// A script of the workflow service alone.
std::string WorkflowServiceScript(const WorkflowServiceAnswers& answers = WorkflowServiceAnswers());

}  // namespace zztestbed
