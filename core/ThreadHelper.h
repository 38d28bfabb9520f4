#pragma once
// Starts POSIX threads and remembers the last one started. The owner joins it
// with joinThread; destroying the helper forgets the thread without joining,
// cancelling or detaching it, and the thread keeps running on its own data.

#include <pthread.h>

namespace zevozo {

typedef void (*ThreadFunction)(void* data);

// Handed to each new thread, which owns and frees it.
struct ThreadStartRecord {
  ThreadFunction function;
  void* data;
};

class ThreadHelper {
 public:
  // detached: threads are started detached (they cannot be joined). Every
  // installer caller passes false.
  explicit ThreadHelper(bool detached = false);
  ~ThreadHelper();
  ThreadHelper(const ThreadHelper&) = delete;
  ThreadHelper& operator=(const ThreadHelper&) = delete;

  // Starts a thread that calls function(data) once and ends. Stores its handle
  // (replacing any earlier one) and copies it to *handleOut when given.
  // False for a null function or when the thread cannot be started.
  bool createThread(ThreadFunction function, void* data, pthread_t* handleOut = nullptr);

  // Waits for the stored thread to end and forgets it. False at once when no
  // thread is stored (errorOut untouched); otherwise the join's error number goes
  // to *errorOut when given, and a failed join returns false and keeps the
  // handle. `cancel` is accepted for callers that pass it; threads are never
  // cancelled (cancellation would unwind C++ frames), so it joins all the same.
  // A detached helper's threads cannot be joined: false with EINVAL.
  bool joinThread(int* errorOut = nullptr, bool cancel = false);

  // The stored thread, or a null handle when none is known.
  pthread_t getThreadHandle() const;
  bool hasThread() const { return hasThread_; }

 private:
  pthread_t threadHandle_{};
  bool hasThread_ = false;
  bool detached_;
};

}  // namespace zevozo
