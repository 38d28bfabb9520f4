#pragma once
// The credentials with which a workflow's entry URL is turned into a
// signed-in jump URL.

#include <string>
#include <utility>

namespace zaruz::ruvodi::internal {

class WorkflowInitialAuth {
 public:
  WorkflowInitialAuth(std::string clientId, std::string scope, std::string responseType = "token")
      : clientId_(std::move(clientId)), scope_(std::move(scope)), responseType_(std::move(responseType)) {}

  const std::string& GetClientId() const { return clientId_; }
  const std::string& GetScope() const { return scope_; }
  // As read: "token" when the JSON had none, "" when it had an empty one.
  const std::string& GetResponseType() const { return responseType_; }

 private:
  std::string clientId_;
  std::string scope_;
  std::string responseType_;
};

}  // namespace zaruz::ruvodi::internal
