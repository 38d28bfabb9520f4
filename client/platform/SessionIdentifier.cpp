/*
 * Keeps one shared session id for the process behind a mutex: the first GetInstance makes it, and
 * later calls return the same object until ReleaseInstance empties the holder.
 */
#include "client/platform/SessionIdentifier.h"

#include <mutex>

#include "client/platform/RandomId.h"
#include "client/platform/TimeTexts.h"

namespace zaruz::ruvodi::internal {

namespace {

std::mutex& holderMutex() {
  static std::mutex m;
  return m;
}

// Leaked on purpose: the holder may be asked for until the last thread ends.
std::shared_ptr<SessionIdentifier>& holder() {
  static auto* h = new std::shared_ptr<SessionIdentifier>();
  return *h;
}

}  // namespace

std::shared_ptr<SessionIdentifier> SessionIdentifier::GetInstance() {
  std::lock_guard<std::mutex> lock(holderMutex());
  if (!holder())
    holder() = std::make_shared<SessionIdentifier>(GenerateRandomId() + "." +
                                                   std::to_string(GetCurrentTimeMillis(0)));
  return holder();
}

bool SessionIdentifier::ReleaseInstance() {
  // Declared outside the locked block, so that if this is the last reference the object is
  // destroyed after the mutex is free.
  std::shared_ptr<SessionIdentifier> released;
  {
    std::lock_guard<std::mutex> lock(holderMutex());
    released.swap(holder());
  }
  return true;
}

}  // namespace zaruz::ruvodi::internal
