/*
 * Sets up the surroundings of a controller test and takes them down again. The harness hands
 * RuvodiLibFactory makers for the fakes, Start then builds the controller, and the fakes answer
 * from scripts that the test fills in beforehand. Callbacks land in ControllerAnnouncements, where
 * a test calls WaitFor before it reads Seen. The makers, the in-memory storage and the library
 * instance are shared by the whole process, so only one harness should live at a time.
 */
#pragma once
// A configured controller over the identity fakes and a fake web-workflow
// manager, with the application's two default callbacks recorded. Every wait
// has a watchdog, so a deadlock fails the test instead of hanging it.

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiController.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/ControllerIdentityFakes.h"
#include "client/identity/INUWorkflowMgr.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ScopedEnv.h"

namespace zztest {

// A text member of a workflow JSON text; "<not JSON>" when it is none.
inline std::string ControllerWorkflowMember(const std::string& text, const char* key) {
  Json::Value root;
  std::istringstream in(text);
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return "<not JSON>";
  // A missing key reads as "", the same as an empty text, so a test can't tell the two apart by
  // this result.
  return root[key].asString();
}

// What the fake web-workflow manager answers to the sign-in workflow request.
struct ControllerWorkflowScript {
  // Guards the fields below. The fake takes it for each workflow request, so a test that changes
  // or reads them while the controller may be working must hold it too.
  std::mutex mutex;
  zaruz::ruvodi::internal::WorkflowMgrStatus status = zaruz::ruvodi::internal::WorkflowMgrStatus::SUCCESS;
  std::string workflow;
  std::vector<std::string> calls;
};

// Holds nothing but the shared script, so what a test sets applies to managers already made as
// well as to later ones.
class ControllerFakeWorkflowManager : public zaruz::ruvodi::internal::INUWorkflowMgr {
 public:
  using Status = zaruz::ruvodi::internal::WorkflowMgrStatus;
  explicit ControllerFakeWorkflowManager(std::shared_ptr<ControllerWorkflowScript> script)
      : script_(std::move(script)) {}

  Status GetAlternateUserWorkflow(const std::string& clientId, const std::string& scope,
                                  std::string& workflow) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->calls.push_back("alternate " + clientId + " " + scope);
    // The text is handed over only with SUCCESS; for another status the caller's string stays as
    // it was.
    if (script_->status == Status::SUCCESS) workflow = script_->workflow;
    return script_->status;
  }
  // This and the queries below fail with a fixed status and leave no line in calls, so a test
  // can't see from the script that they were asked.
  Status GetDeviceTokenAndId(std::string&, std::string&) override { return Status::GENERIC_FAILURE; }
  zaruz::ruvodi::RuvodiStatusCode GetManageAccountWorkflow(std::string&) override {
    return zaruz::ruvodi::kGenericFailure;
  }
  Status GetErrorNotificationWorkflow(const std::string&, const std::string&, std::string&) override {
    return Status::GENERIC_FAILURE;
  }
  Status GetAdhocWorkflow(const zaruz::ruvodi::internal::AdhocWorkflowRequest&, std::string&) override {
    return Status::GENERIC_FAILURE;
  }
  zaruz::ruvodi::internal::NUWorkflowMgrImpl* GetImpl() override { return nullptr; }

 private:
  std::shared_ptr<ControllerWorkflowScript> script_;
};

// The callbacks an application registered, as "data <id>" / "workflow <id>".
class ControllerAnnouncements {
 public:
  // The callback keeps a plain pointer to this object, which must therefore outlive the controller
  // it is registered with. Recorder("data") called with id 7 adds "data 7".
  zaruz::ruvodicontroller::RuvodiController::Callback Recorder(const std::string& kind) {
    return [this, kind](uint64_t id) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(kind + " " + std::to_string(id));
      changed_.notify_all();
    };
  }
  // False when fewer than n came within the watchdog's time.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count runs since the last Clear, not since this call: with two entries already seen,
    // WaitFor(2) returns at once and the next one needs WaitFor(3).
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= n; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

class ControllerHarness {
 public:
  ControllerHarness() {
    // The maker captures its own shared pointer instead of the harness, so managers keep a valid
    // script however long they live. The members declared further down are already built when this
    // body runs.
    auto script = workflow_;
    zaruz::ruvodi::RuvodiLibFactory::SetWorkflowManagerMaker(
        [script] { return std::make_unique<ControllerFakeWorkflowManager>(script); });
  }
  ~ControllerHarness() {
    // The controller ends first, while the makers, storage and library it was built on are still
    // in place. The identity makers go last, when fakes_ is destroyed after this body.
    controller.reset();
    zaruz::ruvodi::RuvodiLibFactory::SetWorkflowManagerMaker(nullptr);
    zaruz::ruvodi::internal::InMemoryStorage::GetInstance().Reset();
    zaruz::ruvodi::RuvodiAppLib::ResetInstance();
  }
  // A copy would undo the process-wide setup in its destructor while the first harness still needs
  // it.
  ControllerHarness(const ControllerHarness&) = delete;
  ControllerHarness& operator=(const ControllerHarness&) = delete;

  // A new controller (the library reset first), started headed or headless.
  zaruz::ruvodicontroller::RuvodiController& Start(bool headed = true, int controllerMode = 0) {
    // Ends the old controller before the new one is built; the assignment below alone would
    // construct the new one while the old one still lived. Scripts and announcements are not
    // cleared here, so a test that starts twice calls announcements.Clear() itself if it wants to
    // count afresh.
    controller.reset();
    zaruz::ruvodi::RuvodiAppLibConfig config;
    config.appId = "ZadarizizoInstaller1";
    config.appVersion = "2.7.0.15";
    config.clientId = "client-1";
    config.clientSecret = "secret-1";
    config.clientScope = "openid";
    config.runMode = 1;
    config.controllerMode = controllerMode;
    controller = std::make_unique<zaruz::ruvodicontroller::RuvodiController>(config);
    // Headless means that no workflow callback is registered; the data callback is recorded either
    // way.
    controller->InitializeProfileUpdates(announcements.Recorder("data"),
                                         headed ? announcements.Recorder("workflow") : nullptr);
    return *controller;
  }
  // Needs an earlier Start, since controller is null until then.
  void Initialize() { controller->InitializeWorkflows({"en_US", "Duzozuzadi Razivuved", "2.1"}, true); }

  // Both accessors return the script without locking it; hold its mutex around direct access once
  // the controller may be running tasks.
  ControllerIdentityScript& identity() { return fakes_.script(); }
  ControllerWorkflowScript& workflow() { return *workflow_; }

  // The order of these members matters: they are destroyed from the last to the first, so the log
  // root and the announcements outlast the controller that uses them.
  LogRoot root;
  ControllerAnnouncements announcements;
  std::unique_ptr<zaruz::ruvodicontroller::RuvodiController> controller;

 private:
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  ControllerIdentityFakes fakes_;
  std::shared_ptr<ControllerWorkflowScript> workflow_ = std::make_shared<ControllerWorkflowScript>();
};

}  // namespace zztest
