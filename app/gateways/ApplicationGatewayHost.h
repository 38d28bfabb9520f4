#pragma once
// ApplicationGatewayHost: the application context as the message gateway's
// host (ports/GatewayHostPort.h). The context must outlive it.

#include <memory>

#include "app/ports/GatewayHostPort.h"

namespace zzapp {

class ApplicationContext;

class ApplicationGatewayHost : public GatewayHost {
 public:
  // Explicit, so that a context is never turned into a host by an implicit conversion.
  explicit ApplicationGatewayHost(ApplicationContext& context);

  bool isRoot() override;
  bool isChild() override;
  bool isVuzMode() override;
  bool isStopRequested() override;
  std::string tempExtractionFolder() override;
  std::string installHelperPipeName() override;
  void setInstallHelperPipeName(const std::string& name) override;
  std::string installHelperKey() override;
  void setInstallHelperKey(const std::string& key) override;
  std::string sessionGuid() override;
  void setSessionGuid(const std::string& guid) override;
  std::string edtWorkflow() override;
  void setEdtWorkflow(const std::string& text) override;
  bool isStubMode() override;
  void setStubMode(bool stub) override;
  std::string ruvVersion() override;
  void setRuvVersion(const std::string& version) override;
  UserProfileFields userProfileFields() override;
  // Gives two results: the GUID is returned, and the flag comes out through created, which the
  // gateway compares with the text "true".
  std::string contextGuidWithInitFlag(std::string& created) override;
  void setContextGuid(const std::string& guid, const std::string& created) override;
  ProxyCredentials proxyCredentials() override;
  std::vector<ProxyCredentials> handedOverProxyCredentials() override;
  void setProxyCredentials(const ProxyCredentials& credentials) override;
  std::string tmpPermission() override;
  FeaturesData& featuresData() override;
  ZozovWrapper& zozov() override;
  IngestWrapper& ingest() override;
  // A pointer, unlike the managers around it, so it may be null; the gateway then drops a view
  // message and leaves the mediator out when it hands on proxy credentials.
  zzui::ViewMediatorBase* viewMediator() override;
  HelperToolCommunicator& helperTool() override;
  LctWorkflowHandler& lctWorkflowHandler() override;
  bool receiveWorkflowStatus(const std::string& base64Text) override;
  bool receiveProgress(const std::string& base64Text) override;
  std::string logCollectionErrorCode() override;

 private:
  ApplicationContext& context_;
  // Answer where the context has no such manager.
  std::unique_ptr<FeaturesData> featuresStandIn_;
  std::unique_ptr<HelperToolCommunicator> helperToolStandIn_;
  std::unique_ptr<LctWorkflowHandler> lctStandIn_;
};

}  // namespace zzapp
