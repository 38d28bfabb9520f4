#pragma once
// Holds a CriticalSection for its own lifetime: locks it on construction and
// unlocks it on destruction. The CriticalSection must outlive the guard.

#include "core/CriticalSection.h"

namespace zevozo {

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section);
  ~CriticalSectionLock();
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace zevozo
