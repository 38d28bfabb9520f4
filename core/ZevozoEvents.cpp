/*
 * Builds an auto-reset event from a mutex, a condition variable and one flag guarded by that
 * mutex. SetEvnt clears the flag and signals; WaitforEvent sleeps until the flag is clear, then
 * raises it again, so one set releases one wait. The signal itself carries no state: the flag
 * alone decides, which is why a set made before anyone waits is still found.
 */
#include "core/ZevozoEvents.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "core/ZevozoLog.h"

struct Zevozo_Event_t {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  // True is the idle state. A zeroed event would read as already set, so CreateEvnt has to store
  // true before handing it out.
  bool notSignalled;
};

namespace {

// The condition waits against the monotonic clock so that a change of the wall
// clock neither stretches nor cuts a time-out.
bool InitCondition(pthread_cond_t* condition) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  // The && skips creating the condition when the clock cannot be chosen; on the default clock,
  // deadlines taken from the monotonic clock would be meaningless.
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(condition, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// Both nanosecond parts are below one second, so a single carry is enough: 1500 ms after 10.7 s
// gives 11 s and 1,200,000,000 ns, which becomes 12 s and 200,000,000 ns.
struct timespec DeadlineAfter(int timeoutMs) {
  struct timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeoutMs / 1000;
  now.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace

Zevozo_Event_t* CreateEvnt() {
  auto* event = new (std::nothrow) Zevozo_Event_t{};
  if (!event) {
    ZevozoLog(zevozo::kLogWarn, "ZevozoEvents", "Failed in CreateEvnt");
    return nullptr;
  }
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    ZevozoLog(zevozo::kLogError, "ZevozoEventsIntl", "Failed to initialise the Mutex");
  } else if (!InitCondition(&event->condition)) {
    ZevozoLog(zevozo::kLogError, "ZevozoEventsIntl", "Failed to initialise the Condition Variable");
    pthread_mutex_destroy(&event->mutex);
  } else {
    pthread_mutex_lock(&event->mutex);
    event->notSignalled = true;
    pthread_mutex_unlock(&event->mutex);
    return event;
  }
  ZevozoLog(zevozo::kLogWarn, "ZevozoEvents", "Failed in CreateEvnt");
  delete event;
  return nullptr;
}

int SetEvnt(Zevozo_Event_t* event) {
  if (!event) {
    ZevozoLog(zevozo::kLogError, "ZevozoEvents", "NULL Zevozo_Event_t object passed in SetEvnt ");
    return -1;
  }
  pthread_mutex_lock(&event->mutex);
  event->notSignalled = false;
  pthread_cond_signal(&event->condition);
  pthread_mutex_unlock(&event->mutex);
  return 0;
}

int WaitforEvent(Zevozo_Event_t* event, int timeoutMs) {
  if (!event) {
    ZevozoLog(zevozo::kLogError, "ZevozoEvents",
              "NULL Zevozo_Event_t object passed in WaitforEvent ");
    return 2;
  }
  const bool unlimited = timeoutMs == -1;
  // Fixed once, before the loop, so repeated wake-ups cannot stretch the wait. With no limit it is
  // computed but not used.
  const struct timespec deadline = DeadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
  pthread_mutex_lock(&event->mutex);
  int waitError = 0;
  // The flag is tested and reset under one hold of the mutex: a set that
  // arrives at any moment of the wait, even together with the time-out, is
  // either consumed here or left for the next wait, never dropped.
  while (event->notSignalled) {
    // A return of 0 proves nothing: the wake-up may be spurious, or another waiter may have
    // consumed the set first. The loop therefore tests the flag again.
    int rc = unlimited ? pthread_cond_wait(&event->condition, &event->mutex)
                       : pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
    if (rc != 0) {
      waitError = rc;
      break;
    }
  }
  int result;
  if (!event->notSignalled) {
    event->notSignalled = true;
    result = 0;
  } else {
    result = waitError == ETIMEDOUT ? 1 : 2;
  }
  pthread_mutex_unlock(&event->mutex);
  return result;
}

int DestroyEvent(Zevozo_Event_t* event) {
  if (!event) {
    ZevozoLog(zevozo::kLogError, "ZevozoEvents",
              "NULL Zevozo_Event_t object passed in DestroyEvent ");
    return -1;
  }
  pthread_mutex_destroy(&event->mutex);
  pthread_cond_destroy(&event->condition);
  delete event;
  return 0;
}
