/*
 * Pairs one lock with one unlock, so early returns release it too.
 */
#include "core/CriticalSectionLock.h"

namespace zevozo {

CriticalSectionLock::CriticalSectionLock(CriticalSection& section) : section_(section) {
  section_.lock();
}

CriticalSectionLock::~CriticalSectionLock() { section_.unlock(); }

}  // namespace zevozo
