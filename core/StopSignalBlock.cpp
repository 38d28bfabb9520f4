/*
 * Blocks stop signals through a saved thread mask.
 */
#include "core/StopSignalBlock.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace zevozo {

StopSignalBlock::StopSignalBlock() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, &saved_);
}

// SIG_SETMASK rather than SIG_UNBLOCK: a signal already blocked before construction stays blocked.
StopSignalBlock::~StopSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace zevozo
