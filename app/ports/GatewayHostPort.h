#pragma once
// GatewayHost: what the parent/child message gateway reads and changes in its
// process: the roles, the session facts it sends or receives in the <init>
// message, the services it hands received packets to. The application
// context answers through ApplicationGatewayHost; tests use their own.
//
// Any thread: the gateway's worker applies received packets while the
// workflow and the main thread send.

#include <string>
#include <vector>

#include "app/ServiceTypes.h"
#include "app/ports/UserProfilePort.h"

namespace zzui {
class ViewMediatorBase;
}

namespace zzapp {

class FeaturesData;
class HelperToolCommunicator;
class IngestWrapper;
class LctWorkflowHandler;
class ZozovWrapper;

class GatewayHost {
 public:
  virtual ~GatewayHost() = default;

  // --- Roles ------------------------------------------------------------------
  virtual bool isRoot() = 0;
  virtual bool isChild() = 0;
  virtual bool isVuzMode() = 0;
  virtual bool isStopRequested() = 0;

  // --- Session facts (the <init> message) --------------------------------------
  // Made on first request; "" when it cannot be made.
  virtual std::string tempExtractionFolder() = 0;
  virtual std::string installHelperPipeName() = 0;
  virtual void setInstallHelperPipeName(const std::string& name) = 0;
  // The install-helper key: a secret that crosses only the channel.
  virtual std::string installHelperKey() = 0;
  virtual void setInstallHelperKey(const std::string& key) = 0;
  virtual std::string sessionGuid() = 0;
  virtual void setSessionGuid(const std::string& guid) = 0;
  virtual std::string edtWorkflow() = 0;
  virtual void setEdtWorkflow(const std::string& text) = 0;
  virtual bool isStubMode() = 0;
  virtual void setStubMode(bool stub) = 0;
  virtual std::string ruvVersion() = 0;
  virtual void setRuvVersion(const std::string& version) = 0;
  virtual UserProfileFields userProfileFields() = 0;
  // The context GUID and whether it was created in this run ("true"/"false").
  virtual std::string contextGuidWithInitFlag(std::string& created) = 0;
  virtual void setContextGuid(const std::string& guid, const std::string& created) = 0;
  virtual ProxyCredentials proxyCredentials() = 0;
  // A pair that came over the channel with the proxy it belongs to
  // (credentials.proxy as received, maybe empty). The child holds it for
  // that proxy alone; the parent gets the pair the user typed at the
  // child's prompt, and replaces none of its own with it.
  virtual void setProxyCredentials(const ProxyCredentials& credentials) = 0;
  // One entry for each proxy handed to the elevated child (proxy set), with
  // the pair this process holds for it (the user's, else the one written
  // into that proxy's setting; none: empty user). Empty without a proxy.
  virtual std::vector<ProxyCredentials> handedOverProxyCredentials() = 0;
  // The permission text of the temporary folder; "" when unreadable.
  virtual std::string tmpPermission() = 0;

  // --- Services (never null) ----------------------------------------------------
  virtual FeaturesData& featuresData() = 0;
  virtual ZozovWrapper& zozov() = 0;
  virtual IngestWrapper& ingest() = 0;
  // Null while there is none yet (before initialisation).
  virtual zzui::ViewMediatorBase* viewMediator() = 0;
  virtual HelperToolCommunicator& helperTool() = 0;
  virtual LctWorkflowHandler& lctWorkflowHandler() = 0;

  // --- The workflow's records ------------------------------------------------------
  virtual bool receiveWorkflowStatus(const std::string& base64Text) = 0;
  virtual bool receiveProgress(const std::string& base64Text) = 0;
  // The error code text of the workflow's status record.
  virtual std::string logCollectionErrorCode() = 0;
};

}  // namespace zzapp
