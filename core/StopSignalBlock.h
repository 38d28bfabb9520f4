#pragma once
// Holds back SIGTERM, SIGINT and SIGHUP in the calling thread for its
// lifetime: a step that a stop must not split (a semaphore set between its
// making and its value, a detach between its semops) runs to its end first,
// and the stop's removal of leftovers (RunLeftovers.h) then finds it done. A
// stop delivered meanwhile to another thread is that removal's to wait for.

#include <signal.h>

namespace zevozo {

class StopSignalBlock {
 public:
  StopSignalBlock();
  // Restores the thread's signal mask; a stop held back is delivered then.
  ~StopSignalBlock();
  StopSignalBlock(const StopSignalBlock&) = delete;
  StopSignalBlock& operator=(const StopSignalBlock&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace zevozo
