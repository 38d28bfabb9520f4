/*
 * Supplies the message gateway with all it asks of its host, from memory. Roles are public fields,
 * session facts are read and written under one mutex, and the services are fakes held as members.
 * The gateway's worker can store a fact through a setter while the test reads it through the
 * getter. Each call takes the lock by itself, so two calls in a row are not one step. Status and
 * progress texts end up together in records.
 */
#pragma once
// A gateway host of plain values for the message gateway's tests: roles and
// session facts are fields, the services are recording fakes. Thread safe
// where the gateway's worker writes.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/ports/GatewayHostPort.h"
#include "app/ports/LctWorkflowHandlerPort.h"
#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/FakeCatalogueServices.h"
#include "app/tests/support/FakeGatewayServices.h"
#include "app/tests/support/RecordingCalls.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp::testing {

class RecordingViewMediator : public zzui::ViewMediatorBase {
 public:
  RecordingCalls calls;
  void sendToView(const std::string& command, const std::string& data) override {
    calls.record("sendToView(" + command + "," + data + ")");
  }
  void onMessageFromView(const std::string& message, const std::string& data) override {
    calls.record("onMessageFromView(" + message + "," + data + ")");
  }
  // Logs both values, unlike the analytics fakes, so a test can check the exact pair: "u" and "p"
  // give setProxyCredentials(u,p).
  void setProxyCredentials(const std::string& user, const std::string& password) override {
    calls.record("setProxyCredentials(" + user + "," + password + ")");
  }
};

class RecordingLctHandler : public LctWorkflowHandler {
 public:
  RecordingCalls calls;
  void startLctWorkflow(const std::string& code) override {
    calls.record("startLctWorkflow(" + code + ")");
  }
};

class FakeGatewayHost : public GatewayHost {
 public:
  // Roles.
  bool root = false;
  bool child = false;
  bool vuzMode = false;
  // Atomic because a test may raise it while the worker is running; the other role flags are
  // plain, so set them before the worker starts.
  std::atomic<bool> stopRequested{false};

  FakeFeaturesData features;
  // Held directly and not set up through install(), so this fake and the one below write to their
  // own logs and leave the singletons alone.
  FakeZozovWrapper zozovFake;
  FakeIngestWrapper ingestFake;
  RecordingViewMediator mediator;
  FakeHelperToolCommunicator helper;
  RecordingLctHandler lct;
  RecordingCalls records;  // receiveWorkflowStatus / receiveProgress
  std::string lctCode;
  std::string permission;

  FakeGatewayHost() {
    // The mutex is declared last but already exists here, because all members are initialised
    // before the constructor body runs.
    std::lock_guard<std::mutex> lock(mutex_);
    temp_ = "/tmp/extract";
    installHelperPipeName_ = "helper-pipe";
    sessionGuid_ = "session-1";
    edtWorkflow_ = "false";
  }

  // Session facts; set them before the gateway's worker runs.
  std::string installHelperKey_;
  std::string installHelperKey() override { return get(installHelperKey_); }
  void setInstallHelperKey(const std::string& v) override { set(installHelperKey_, v); }
  std::string temp_, installHelperPipeName_, sessionGuid_, edtWorkflow_, ruvVersion_;
  bool stub_ = false;
  UserProfileFields user_;
  std::string contextGuid_ = "ctx-guid", contextCreated_ = "false";
  ProxyCredentials proxy_;
  // A list of its own, filled by setHandedOverProxyCredentials(); pairs that arrive through
  // setProxyCredentials() go to received_ instead.
  std::vector<ProxyCredentials> handedOver_;
  std::vector<ProxyCredentials> received_;

  bool isRoot() override { return root; }
  bool isChild() override { return child; }
  bool isVuzMode() override { return vuzMode; }
  bool isStopRequested() override { return stopRequested; }
  std::string tempExtractionFolder() override { return get(temp_); }
  std::string installHelperPipeName() override { return get(installHelperPipeName_); }
  void setInstallHelperPipeName(const std::string& v) override { set(installHelperPipeName_, v); }
  std::string sessionGuid() override { return get(sessionGuid_); }
  void setSessionGuid(const std::string& v) override { set(sessionGuid_, v); }
  std::string edtWorkflow() override { return get(edtWorkflow_); }
  void setEdtWorkflow(const std::string& v) override { set(edtWorkflow_, v); }
  bool isStubMode() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return stub_;
  }
  void setStubMode(bool v) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stub_ = v;
  }
  std::string ruvVersion() override { return get(ruvVersion_); }
  void setRuvVersion(const std::string& v) override { set(ruvVersion_, v); }
  UserProfileFields userProfileFields() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_;
  }
  // Reads the guid and its flag under one lock, as setContextGuid() writes them, so a caller
  // cannot get the guid of one update with the flag of another. Reading does not change the flag.
  std::string contextGuidWithInitFlag(std::string& created) override {
    std::lock_guard<std::mutex> lock(mutex_);
    created = contextCreated_;
    return contextGuid_;
  }
  void setContextGuid(const std::string& guid, const std::string& created) override {
    std::lock_guard<std::mutex> lock(mutex_);
    contextGuid_ = guid;
    contextCreated_ = created;
  }
  ProxyCredentials proxyCredentials() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return proxy_;
  }
  // Replaces the current pair and adds to the history in one step. The same pair set twice leaves
  // one value in proxy_ and two entries in received_.
  void setProxyCredentials(const ProxyCredentials& c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_ = c;
    received_.push_back(c);
  }
  // Every pair received, in order.
  std::vector<ProxyCredentials> receivedProxyCredentials() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<ProxyCredentials> handedOverProxyCredentials() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return handedOver_;
  }
  // Replaces the whole list instead of adding to it, and touches neither the current pair nor the
  // history.
  void setHandedOverProxyCredentials(const std::vector<ProxyCredentials>& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    handedOver_ = c;
  }
  // Read without the lock, like lctCode below, so give it its value before the worker starts.
  std::string tmpPermission() override { return permission; }
  // This and the accessors that follow hand out members of the host without passing ownership, so
  // the host must outlive whatever keeps them.
  FeaturesData& featuresData() override { return features; }
  ZozovWrapper& zozov() override { return zozovFake; }
  IngestWrapper& ingest() override { return ingestFake; }
  zzui::ViewMediatorBase* viewMediator() override { return &mediator; }
  HelperToolCommunicator& helperTool() override { return helper; }
  LctWorkflowHandler& lctWorkflowHandler() override { return lct; }
  // Takes any text and answers true. Both kinds share one log, told apart by prefix, so status(a)
  // followed by progress(5) shows the order of arrival.
  bool receiveWorkflowStatus(const std::string& text) override {
    records.record("status(" + text + ")");
    return true;
  }
  bool receiveProgress(const std::string& text) override {
    records.record("progress(" + text + ")");
    return true;
  }
  std::string logCollectionErrorCode() override { return lctCode; }

 private:
  // The field comes in by reference so that the copy is made at the return, while the lock is
  // held; a parameter by value would be copied before the lock is taken.
  std::string get(const std::string& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  // Must not be called with mutex_ already held, and neither must get(): a std::mutex cannot be
  // locked twice by the same thread.
  void set(std::string& field, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = value;
  }
  std::mutex mutex_;
};

}  // namespace zzapp::testing
