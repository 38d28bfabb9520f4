#include "app/gateways/ApplicationGatewayHost.h"

#include "app/ApplicationContext.h"
#include "app/InertServices.h"
#include "app/ROZUtils.h"
#include "app/gateways/ElevatedChildProxy.h"
#include "core/ZevozoLog.h"
#include "platform/SystemProxy.h"

namespace zzapp {

namespace {
const char* const kApplicationGatewayHostComponent = "ApplicationGatewayHost";
}  // namespace

ApplicationGatewayHost::ApplicationGatewayHost(ApplicationContext& context) : context_(context) {}

bool ApplicationGatewayHost::isRoot() { return context_.isRoot(); }
bool ApplicationGatewayHost::isChild() { return context_.isChild(); }
bool ApplicationGatewayHost::isVuzMode() { return context_.isVuzMode(); }
bool ApplicationGatewayHost::isStopRequested() { return context_.isStopRequested(); }

std::string ApplicationGatewayHost::tempExtractionFolder() {
  return context_.getTempExtractionFolder();
}
std::string ApplicationGatewayHost::installHelperPipeName() {
  return context_.installHelperPipeName();
}
void ApplicationGatewayHost::setInstallHelperPipeName(const std::string& name) {
  context_.setInstallHelperPipeName(name);
}
std::string ApplicationGatewayHost::installHelperKey() { return context_.installHelperKey(); }
void ApplicationGatewayHost::setInstallHelperKey(const std::string& key) {
  context_.setInstallHelperKey(key);
}
std::string ApplicationGatewayHost::sessionGuid() { return context_.sessionGuid(); }
void ApplicationGatewayHost::setSessionGuid(const std::string& guid) {
  context_.setSessionGuid(guid);
}
std::string ApplicationGatewayHost::edtWorkflow() { return context_.edtWorkflow(); }
void ApplicationGatewayHost::setEdtWorkflow(const std::string& text) {
  context_.setEdtWorkflow(text);
}
bool ApplicationGatewayHost::isStubMode() { return context_.isStubMode(); }
void ApplicationGatewayHost::setStubMode(bool stub) { context_.setStubMode(stub); }
std::string ApplicationGatewayHost::ruvVersion() { return context_.ruvVersion(); }
void ApplicationGatewayHost::setRuvVersion(const std::string& version) {
  context_.setRuvVersion(version);
}

UserProfileFields ApplicationGatewayHost::userProfileFields() {
  UserProfile* profile = context_.userProfile();
  // Without a user profile the caller gets default-constructed fields, not an error.
  return profile ? profile->getProfileFields() : UserProfileFields();
}

// This is more than a read: the first request makes the guid and stores it in the configuration,
// and `created` reports whether that happened.
std::string ApplicationGatewayHost::contextGuidWithInitFlag(std::string& created) {
  return context_.config().getContextGuidWithInitFlag(created);
}
void ApplicationGatewayHost::setContextGuid(const std::string& guid, const std::string& created) {
  context_.config().setContextGuid(guid, created);
}

ProxyCredentials ApplicationGatewayHost::proxyCredentials() {
  return context_.getProxyCredentials();
}
// Files a user name and password under the proxy they belong to. Outside the child they join the
// entered pairs. In a child whose proxy comes from root's configuration they are used only if that
// proxy accepts a handed-over pair. In any other child they become the context's credentials.
void ApplicationGatewayHost::setProxyCredentials(const ProxyCredentials& credentials) {
  zzplatform::ProxyServer proxy;
  // Parsed before the branches because each needs the result. A pair whose proxy cannot be
  // identified is never stored, so it cannot answer some other proxy.
  const bool named = zzplatform::SystemProxy::ParseProxyIdentity(credentials.proxy, &proxy);
  if (!context_.isChild()) {
    // The pair the user typed at the child's prompt, for the child's proxy:
    // it may answer that proxy here too, but replaces none of the window's
    // own pairs.
    if (named) {
      zzplatform::SystemProxy::AddEnteredCredentials(proxy,
                                                     {credentials.userName, credentials.password});
    }
    return;
  }
  if (!named) {
    AppLog(zevozo::kLogWarn, kApplicationGatewayHostComponent,
           "The proxy data names no proxy: its credentials answer none");
    return;
  }
  if (ElevatedChildProxyIsRoots()) {
    // The pair is dropped when root's settings do not take it for this proxy; the log names only
    // the proxy's address, not the credentials.
    if (!ElevatedChildProxyTakesHandedOverPair(proxy)) {
      AppLog(zevozo::kLogInfo, kApplicationGatewayHostComponent,
             "The proxy data for %s is not used: root's configuration names this process's proxy",
             proxy.url().c_str());
      return;
    }
    // Root names the very proxy the user holds a pair for, without a pair
    // of its own: the user's answers it, behind anything typed here.
    if (!credentials.userName.empty()) {
      zzplatform::SystemProxy::AddEnteredCredentials(proxy,
                                                     {credentials.userName, credentials.password});
    }
    zzplatform::SystemProxy::HandedOverNone(proxy);  // nothing more comes for it
    return;
  }
  // An empty user name means that the sender knows the proxy but holds no pair for it, which is
  // how handedOverProxyCredentials reports that case. It is recorded as "nothing to come" rather
  // than stored as a blank pair.
  if (credentials.userName.empty()) {
    zzplatform::SystemProxy::HandedOverNone(proxy);
    return;
  }
  // The copy keeps the user name, password and remember choice, but carries the proxy in the form
  // the parser produced, not as it was received.
  ProxyCredentials bound = credentials;
  bound.proxy = proxy.url();
  context_.setProxyCredentials(bound);
}

// Returns one entry for each distinct proxy in use: none when both are disabled, one when HTTP and
// HTTPS share a proxy, two when they differ.
std::vector<ProxyCredentials> ApplicationGatewayHost::handedOverProxyCredentials() {
  // The proxies the child is handed: as this process's roads resolve the
  // applications XML's address.
  const std::string url = context_.config().getPackageServiceUrl();
  zzplatform::SystemProxySettings settings;
  zzplatform::SystemProxy::GetSettingsToHandOver(url, &settings);
  const ProxyCredentials entered = context_.getProxyCredentials();
  zzplatform::ProxyServer enteredProxy;
  // The proxy the user typed a pair for is needed in the loop, where `remember` survives only if
  // proxy, user name and password all agree. If the user entered "ann" but the pair held is for
  // "svc", the entry goes out with `remember` false.
  zzplatform::SystemProxy::ParseProxyIdentity(entered.proxy, &enteredProxy);
  std::vector<ProxyCredentials> out;
  for (const zzplatform::ProxyServer* server : {&settings.http, &settings.https}) {
    if (!server->enabled()) continue;
    if (server == &settings.https && zzplatform::SystemProxy::SameProxy(settings.http, *server))
      continue;
    ProxyCredentials one;
    one.proxy = server->url();
    zzplatform::ProxyCredentialPair pair;
    // When no pair is held, the entry is still sent with an empty user name, so the receiver
    // learns of the proxy and that no credentials follow.
    if (zzplatform::SystemProxy::HeldCredentialsFor(*server, &pair)) {
      one.userName = pair.user;
      one.password = pair.password;
    }
    // Only the user's own choice is remembered, never a setting's pair.
    one.remember = entered.remember && zzplatform::SystemProxy::SameProxy(enteredProxy, *server) &&
                   entered.userName == one.userName && entered.password == one.password;
    out.push_back(one);
  }
  return out;
}

// On failure the result is "", whatever the call may have left in the text.
std::string ApplicationGatewayHost::tmpPermission() {
  std::string text;
  return ROZUtils::getTmpDirectoryPermission(text) ? text : std::string();
}

FeaturesData& ApplicationGatewayHost::featuresData() {
  if (FeaturesData* features = context_.featuresData()) return *features;
  if (!featuresStandIn_) featuresStandIn_ = std::make_unique<InertFeaturesData>();
  return *featuresStandIn_;
}
ZozovWrapper& ApplicationGatewayHost::zozov() { return *context_.zozovWrapper(); }
IngestWrapper& ApplicationGatewayHost::ingest() { return *context_.ingestWrapper(); }
// The pointer is passed on unchecked, so a caller must be ready for null if the context has no
// mediator.
zzui::ViewMediatorBase* ApplicationGatewayHost::viewMediator() { return context_.viewMediator(); }

HelperToolCommunicator& ApplicationGatewayHost::helperTool() {
  if (HelperToolCommunicator* helper = context_.helperToolCommunicator()) return *helper;
  if (!helperToolStandIn_) helperToolStandIn_ = std::make_unique<InertHelperToolCommunicator>();
  return *helperToolStandIn_;
}

LctWorkflowHandler& ApplicationGatewayHost::lctWorkflowHandler() {
  if (LctWorkflowHandler* handler = context_.getLctWorkflowHandler()) return *handler;
  if (!lctStandIn_) lctStandIn_ = std::make_unique<InertLctWorkflowHandler>();
  return *lctStandIn_;
}

// With no workflow the message is dropped and the result is false, the same answer as when the
// workflow itself returns false.
bool ApplicationGatewayHost::receiveWorkflowStatus(const std::string& base64Text) {
  Workflow* workflow = context_.workflow();
  return workflow && workflow->receiveWorkflowStatus(base64Text);
}
bool ApplicationGatewayHost::receiveProgress(const std::string& base64Text) {
  Workflow* workflow = context_.workflow();
  return workflow && workflow->receiveProgress(base64Text);
}
// An empty code can also mean that there is no workflow to ask.
std::string ApplicationGatewayHost::logCollectionErrorCode() {
  Workflow* workflow = context_.workflow();
  return workflow ? workflow->logCollectionErrorCode() : std::string();
}

}  // namespace zzapp
