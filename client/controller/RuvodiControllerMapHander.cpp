/*
 * Keeps requests by id and runs them through their launchers. A request enters with AddRequest,
 * ExecuteRequest starts it and parks the future of the run in latestRun_, the run appends its
 * answer with AddResult, and GetResult hands out the newest one. requestMapMutex_ guards the
 * result and workflow lists inside the requests as well as the map, while a request's own
 * runMutex_ guards its future. A request is cast to its typed form only after its result type was
 * compared with R.
 */
#include "client/controller/RuvodiControllerMapHander.h"

#include <cassert>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/controller/ThreadWrapper.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodicontroller {

using ruvodi::internal::kLogDebug;
using ruvodi::internal::kLogError;
using ruvodi::internal::RuvodiLog;

namespace {

constexpr char kMapHanderComponent[] = "RuvodiControllerMapHander";

template <typename R>
std::shared_ptr<R> MapHanderStatusOnly(ruvodi::RuvodiStatusCode status) {
  auto result = std::make_shared<R>();
  result->status = ruvodi::make_error_code(status);
  return result;
}

}  // namespace

RuvodiControllerMapHander::RuvodiControllerMapHander() {
  workflowMap_.max_load_factor(1.0f);
  requestMap_.max_load_factor(1.0f);
}

// fetch_add returns the value before the increment, so the first id is 1 and 0 stays free to mean
// "no request".
uint64_t RuvodiControllerMapHander::NextRequestId() { return nextRequestId_.fetch_add(1); }

template <typename R>
std::shared_ptr<Request> RuvodiControllerMapHander::AddRequest(uint64_t requestId,
                                                               Request::Callback dataCallback,
                                                               Request::Callback workflowCallback,
                                                               int32_t api, Request::Launcher launcher) {
  auto request = std::make_shared<TypedRequest<R>>(requestId, std::move(dataCallback),
                                                   std::move(workflowCallback), api, std::move(launcher));
  std::lock_guard<std::mutex> lock(requestMapMutex_);
  // emplace does not overwrite: for an id already in the map the new object is dropped and the
  // existing request is returned.
  auto inserted = requestMap_.emplace(requestId, request);
  return inserted.first->second;
}

std::shared_ptr<Request> RuvodiControllerMapHander::GetRequest(uint64_t requestId) const {
  std::lock_guard<std::mutex> lock(requestMapMutex_);
  auto it = requestMap_.find(requestId);
  return it == requestMap_.end() ? nullptr : it->second;
}

void RuvodiControllerMapHander::ExecuteRequest(const std::shared_ptr<Request>& request) {
  if (!request || !request->GetLauncher()) return;
  if (ruvodi::ThreadWrapper::CurrentRequestRun() == request->GetId()) {
    // Replacing this run's future would wait for this very run.
    assert(!"a request is run again from inside its own run");
    RuvodiLog(kMapHanderComponent, kLogError, "", "%s: Refused - request %lu is run again from its own run",
              "ExecuteRequest", static_cast<unsigned long>(request->GetId()));
    return;
  }
  RuvodiLog(kMapHanderComponent, kLogDebug, "", "%s: Request id: %lu api: %d count: %d spinner?: %s", "ExecuteRequest",
            static_cast<unsigned long>(request->GetId()), request->GetApi(), request->runCount.load(),
            request->spinner ? "yes" : "no");
  // Counted before the launch, so a run that ends at once has already been counted and
  // ExecutePendingRequests does not take the request for one that never ran.
  ++request->runCount;
  std::shared_future<void> previous;
  {
    std::lock_guard<std::mutex> lock(request->runMutex_);
    // The launch and the swap share one lock, so WaitForAllRequests sees either the old future or
    // the new one. The old future is moved out to a variable of the outer scope because releasing
    // it can block, and that must not happen with runMutex_ held.
    previous = std::exchange(request->latestRun_, request->GetLauncher()().share());
  }
  // `previous` goes here: its run has to end first.
}

void RuvodiControllerMapHander::ExecutePendingRequests() {
  std::vector<std::shared_ptr<Request>> slots;
  {
    std::lock_guard<std::mutex> lock(requestMapMutex_);
    // The map has no order, so the requests are sorted by using their ids as indexes. With ids 1
    // to 3 handed out the next id is 4, which gives slots 0 to 3 with slot 0 left empty. The bound
    // check below keeps an id that did not come from NextRequestId from writing past the end.
    slots.resize(nextRequestId_.load());
    for (const auto& [id, request] : requestMap_)
      if (id < slots.size()) slots[id] = request;
  }
  // Started only after the map mutex is released, because the runs need it to store their results.
  // Gaps in the ids are null slots and are skipped.
  for (const auto& request : slots)
    if (request && request->runCount == 0) ExecuteRequest(request);
}

void RuvodiControllerMapHander::WaitForAllRequests() {
  std::vector<std::shared_ptr<Request>> requests;
  {
    // Copies the pointers and lets the mutex go before waiting: a run that still has to call
    // AddResult would otherwise never end.
    std::lock_guard<std::mutex> lock(requestMapMutex_);
    for (const auto& entry : requestMap_) requests.push_back(entry.second);
  }
  for (const auto& request : requests) {
    std::shared_future<void> run;
    {
      std::lock_guard<std::mutex> lock(request->runMutex_);
      run = request->latestRun_;
    }
    // A request that never ran holds a default-constructed future, on which wait() is undefined.
    if (run.valid()) run.wait();
  }
}

template <typename R>
std::shared_ptr<Request> RuvodiControllerMapHander::AddResult(uint64_t requestId, std::shared_ptr<R> result) {
  auto request = GetRequest(requestId);
  // This comparison is what makes the static_cast below valid. An unknown id and a wrong type both
  // fall through to the throw.
  if (request && request->GetResultType() == ResultTypeOf<R>::value) {
    std::lock_guard<std::mutex> lock(requestMapMutex_);
    static_cast<TypedRequest<R>&>(*request).results_.push_back(std::move(result));
    return request;
  }
  RuvodiLog(kMapHanderComponent, kLogError, "", "%s: Fatal Error - No map entry or bad result type for request %d",
            "AddResult", static_cast<int>(requestId));
  throw std::runtime_error(
      "Trying to insert result but no map entry or trying to insert invalid ResultType");
}

template <typename R>
std::shared_ptr<R> RuvodiControllerMapHander::GetResult(uint64_t requestId) {
  // One object per result type for the whole process, handed out to every caller that hits the
  // case, so callers must treat it as read-only.
  static const std::shared_ptr<R> unknown = MapHanderStatusOnly<R>(ruvodi::kInvalidNotificationId);
  static const std::shared_ptr<R> pending = MapHanderStatusOnly<R>(ruvodi::kProfileResultPending);
  auto request = GetRequest(requestId);
  if (!request) return unknown;
  if (request->GetResultType() != ResultTypeOf<R>::value) {
    RuvodiLog(kMapHanderComponent, kLogError, "", "%s: Fatal Error - Trying to retrieve Request of invalid ResultType %d",
              "GetResult", static_cast<int>(request->GetResultType()));
    throw std::runtime_error("Trying to retrieve Request of invalid ResultType");
  }
  std::shared_ptr<R> latest;
  {
    std::lock_guard<std::mutex> lock(requestMapMutex_);
    const auto& results = static_cast<TypedRequest<R>&>(*request).results_;
    if (results.empty()) return pending;
    latest = results.back();
  }
  // Counts only fetches that delivered a stored result; the pending answer returned earlier. The
  // caller shares the stored object and does not get a copy.
  ++request->resultFetchCount;
  return latest;
}

void RuvodiControllerMapHander::AddWorkflow(uint64_t requestId, const std::string& workflow) {
  auto request = GetRequest(requestId);
  // An unknown id is ignored here, whereas AddResult throws for it.
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(requestMapMutex_);
    request->workflows_.push_back(workflow);
  }
  ++request->workflowNotificationCount;
}

std::string RuvodiControllerMapHander::GetLatestWorkflow(uint64_t requestId) {
  auto request = GetRequest(requestId);
  if (!request) return {};
  std::string latest;
  {
    std::lock_guard<std::mutex> lock(requestMapMutex_);
    if (request->workflows_.empty()) return {};
    latest = request->workflows_.back();
  }
  ++request->workflowFetchCount;
  return latest;
}

void RuvodiControllerMapHander::SetWorkflowRequest(const std::string& instanceId, uint64_t requestId) {
  if (instanceId.empty()) return;
  std::lock_guard<std::mutex> lock(workflowMapMutex_);
  workflowMap_[instanceId] = requestId;
}

uint64_t RuvodiControllerMapHander::GetWorkflowRequestId(const std::string& instanceId) const {
  std::lock_guard<std::mutex> lock(workflowMapMutex_);
  auto it = workflowMap_.find(instanceId);
  return it == workflowMap_.end() ? 0 : it->second;
}

// The template bodies live in this file, so other files can link only against the types
// instantiated here. A further result type needs its own line for AddRequest, AddResult and
// GetResult.
template std::shared_ptr<Request> RuvodiControllerMapHander::AddRequest<ProfileApiResult>(
    uint64_t, Request::Callback, Request::Callback, int32_t, Request::Launcher);
template std::shared_ptr<Request> RuvodiControllerMapHander::AddRequest<AccessTokenApiResult>(
    uint64_t, Request::Callback, Request::Callback, int32_t, Request::Launcher);
template std::shared_ptr<Request> RuvodiControllerMapHander::AddResult<ProfileApiResult>(
    uint64_t, std::shared_ptr<ProfileApiResult>);
template std::shared_ptr<Request> RuvodiControllerMapHander::AddResult<AccessTokenApiResult>(
    uint64_t, std::shared_ptr<AccessTokenApiResult>);
template std::shared_ptr<ProfileApiResult> RuvodiControllerMapHander::GetResult<ProfileApiResult>(uint64_t);
template std::shared_ptr<AccessTokenApiResult> RuvodiControllerMapHander::GetResult<AccessTokenApiResult>(
    uint64_t);

}  // namespace zaruz::ruvodicontroller
