#pragma once
// Records which thread owns an object and tells whether a call comes from it.
// Objects that are not thread-safe keep one and check it on entry:
//
//   ZZ_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
//
// The macro aborts with a message in debug builds and does nothing in release
// builds (NDEBUG); calledOnValidThread works in both. Thread-safe.

#include <mutex>
#include <thread>

namespace zevozo {

class ThreadChecker {
 public:
  enum class Binding { kConstructingThread, kFirstUse };

  // The owner is the constructing thread, or the first thread that asks.
  explicit ThreadChecker(Binding binding = Binding::kConstructingThread);

  // True on the owner thread (which it becomes, when none is bound yet).
  bool calledOnValidThread() const;

  // Forgets the owner: the next thread that asks becomes it. For objects made
  // on one thread and handed over to another before use.
  void detach();

 private:
  mutable std::mutex mutex_;
  mutable std::thread::id owner_;  // default id: not bound
};

// Aborts the process with the file and line (debug builds only).
[[noreturn]] void ThreadCheckFailed(const char* file, int line);

}  // namespace zevozo

#ifdef NDEBUG
#define ZZ_DCHECK_CALLED_ON_VALID_THREAD(checker) static_cast<void>(sizeof(checker))
#else
#define ZZ_DCHECK_CALLED_ON_VALID_THREAD(checker)                      \
  do {                                                                 \
    if (!(checker).calledOnValidThread())                              \
      ::zevozo::ThreadCheckFailed(__FILE__, __LINE__);                 \
  } while (false)
#endif
