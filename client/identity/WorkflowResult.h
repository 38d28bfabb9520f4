#pragma once
// What the application reports back after it ran a web workflow: the
// workflow's id, instanceId (by which the controller finds the request that
// showed it), version and type, and the URL at which the flow ended, with its
// query ("device_token", "retry_request", "signout"...). A plain value.

#include <string>
#include <utility>

namespace zaruz::ruvodi::internal {

class WorkflowResult {
 public:
  // authResponse empty, no device-token check.
  WorkflowResult(std::string id, std::string instanceId, std::string version, std::string type,
                 std::string response)
      : id_(std::move(id)),
        instanceId_(std::move(instanceId)),
        version_(std::move(version)),
        type_(std::move(type)),
        response_(std::move(response)) {}

  const std::string& GetId() const { return id_; }
  const std::string& GetInstanceId() const { return instanceId_; }
  const std::string& GetVersion() const { return version_; }
  const std::string& GetType() const { return type_; }
  const std::string& GetResponse() const { return response_; }
  const std::string& GetAuthResponse() const { return authResponse_; }
  bool IsDeviceTokenCheckRequired() const { return deviceTokenCheckRequired_; }

  void SetResponse(const std::string& response) { response_ = response; }
  // For the producers that have a second response or want the stored device
  // token checked.
  void SetAuthResponse(const std::string& authResponse) { authResponse_ = authResponse; }
  void SetDeviceTokenCheckRequired(bool required) { deviceTokenCheckRequired_ = required; }

 private:
  std::string id_;
  std::string instanceId_;
  std::string version_;
  std::string type_;
  std::string response_;
  std::string authResponse_;
  bool deviceTokenCheckRequired_ = false;
};

}  // namespace zaruz::ruvodi::internal
