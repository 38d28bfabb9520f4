#include "download/BaseJob.h"

#include "download/EngineLog.h"

namespace zevado {

namespace {

bool isStoppingOrDone(int32_t state) {
  return state == STOPPING_STATE || state == STOPPED_STATE || state == COMPLETED_STATE;
}

}  // namespace

bool BaseJob::pauseJob() {
  int32_t current = state_.load();
  while (true) {
    if (isStoppingOrDone(current)) {
      engineLogger().info("BaseJob::pauseJob: job is either stopped or getting stopped");
      return false;
    }
    int32_t next = current == RUNNING_STATE ? PAUSING_STATE : IDLE_STATE;
    if (state_.compare_exchange_weak(current, next)) break;
  }
  onStateRequest();
  return true;
}

bool BaseJob::resumeJob() {
  int32_t current = state_.load();
  while (true) {
    if (isStoppingOrDone(current)) {
      engineLogger().info("BaseJob::resumeJob : job is either stopped or getting stopped");
      return false;
    }
    if (state_.compare_exchange_weak(current, RUNNING_STATE)) return true;
  }
}

bool BaseJob::transitionUnlessEnded(JobState next) {
  int32_t current = state_.load();
  while (true) {
    bool ended = current == STOPPED_STATE || current == COMPLETED_STATE;
    if (state_.compare_exchange_weak(current, ended ? STOPPED_STATE : next)) return !ended;
  }
}

bool BaseJob::transitionUnlessStopping(JobState next) {
  int32_t current = state_.load();
  while (true) {
    bool stopping = current == STOPPING_STATE;
    if (state_.compare_exchange_weak(current, stopping ? STOPPED_STATE : next)) return !stopping;
  }
}

bool BaseJob::stopJob() {
  transitionUnlessEnded(STOPPING_STATE);
  onStateRequest();
  return true;
}

}  // namespace zevado
