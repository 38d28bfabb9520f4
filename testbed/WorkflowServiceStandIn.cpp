/*
 * Turns the answers chosen for each workflow endpoint into a JSON script of POST routes.
 * WorkflowServiceRoutes builds the array, and WorkflowServiceScript puts it under "routes" and
 * serialises it.
 */
#include "testbed/WorkflowServiceStandIn.h"

namespace zztestbed {

Json::Value WorkflowServiceRoutes(const WorkflowServiceAnswers& answers) {
  Json::Value routes(Json::arrayValue);
  auto add = [&routes](const char* path, const std::vector<Json::Value>& played) {
    Json::Value route;
    route["path"] = path;
    route["method"] = "POST";
    // Made an array before the loop, so an endpoint with no answers still gets an empty list
    // instead of lacking the key.
    route["responses"] = Json::Value(Json::arrayValue);
    for (const Json::Value& answer : played) route["responses"].append(answer);
    routes.append(route);
  };
  add(kWorkflowManageAccountPath, answers.manageAccount);
  add(kWorkflowErrorNotificationPath, answers.errorNotification);
  add(kWorkflowAlternateUserPath, answers.alternateUser);
  add(kWorkflowAdhocPath, answers.adhoc);
  return routes;
}

std::string WorkflowServiceScript(const WorkflowServiceAnswers& answers) {
  Json::Value script;
  script["routes"] = WorkflowServiceRoutes(answers);
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

}  // namespace zztestbed
