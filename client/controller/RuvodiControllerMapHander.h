#pragma once
// The controller's registry of requests: hands out request ids (1, 2, 3, ...
// for each registry, never reused), keeps every request with its results and
// announced workflow texts until the registry goes, runs requests, maps a
// workflow's instanceId to the request that last announced it, and waits for
// the runs when the controller shuts down.
//
// Locks: the workflow-map mutex and the request-map mutex, each held only
// for a lookup or an update, never while a request runs, a callback is called
// or the other one is taken. The controller calls AddRequest,
// ExecuteRequest and ExecutePendingRequests with its request mutex held.
//
// Running a request again replaces the future of its previous run, which
// waits for that run (after the new one has started). So a request must not
// be run again from inside its own run or callbacks, which would wait for
// itself: ExecuteRequest refuses it (a debug build stops at an assertion).
// A task that issues or continues requests after it has notified must
// therefore not hold on to anything the waiting caller needs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "client/controller/Request.h"

namespace zaruz::ruvodicontroller {

class RuvodiControllerMapHander {
 public:
  RuvodiControllerMapHander();
  RuvodiControllerMapHander(const RuvodiControllerMapHander&) = delete;
  RuvodiControllerMapHander& operator=(const RuvodiControllerMapHander&) = delete;

  uint64_t NextRequestId();

  // R: ProfileApiResult or AccessTokenApiResult.
  template <typename R>
  std::shared_ptr<Request> AddRequest(uint64_t requestId, Request::Callback dataCallback,
                                      Request::Callback workflowCallback, int32_t api,
                                      Request::Launcher launcher);
  std::shared_ptr<Request> GetRequest(uint64_t requestId) const;

  // Counts the run, starts it and keeps its future; the previous run's future
  // is released afterwards, which waits for that run. Nothing for no request
  // or no launcher; refused from the request's own run.
  void ExecuteRequest(const std::shared_ptr<Request>& request);
  // Runs, in ascending id order, every request that has never run.
  void ExecutePendingRequests();
  // Waits for the latest run of every request. For the controller's shutdown,
  // when no request is added any more.
  void WaitForAllRequests();

  // Appends the request's result; throws std::runtime_error, storing nothing,
  // for an unknown id or a request of another result type.
  template <typename R>
  std::shared_ptr<Request> AddResult(uint64_t requestId, std::shared_ptr<R> result);
  // The latest result; status 7 and no record for an unknown id, status 1 and
  // no record before any result (one shared object each); throws
  // std::runtime_error for a request of another result type.
  template <typename R>
  std::shared_ptr<R> GetResult(uint64_t requestId);

  // Appends a workflow text the request announced (NotifyWorkflow).
  void AddWorkflow(uint64_t requestId, const std::string& workflow);
  // The last workflow text the request announced, "" when none.
  std::string GetLatestWorkflow(uint64_t requestId);

  // An empty instanceId is not mapped; a later mapping replaces an earlier.
  void SetWorkflowRequest(const std::string& instanceId, uint64_t requestId);
  // 0 when not mapped.
  uint64_t GetWorkflowRequestId(const std::string& instanceId) const;

 private:
  mutable std::mutex workflowMapMutex_;
  std::unordered_map<std::string, uint64_t> workflowMap_;
  std::atomic<uint64_t> nextRequestId_{1};
  mutable std::mutex requestMapMutex_;
  std::unordered_map<uint64_t, std::shared_ptr<Request>> requestMap_;
};

}  // namespace zaruz::ruvodicontroller
