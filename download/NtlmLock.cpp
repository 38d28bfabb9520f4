/*
 * Holds the one NTLM lock of the process and a test hook guarded by its own mutex.
 */
#include "download/NtlmLock.h"

#include <mutex>

namespace zevado {

namespace {

zevozo::CriticalSection gNtlmLock(kNtlmLockName);

std::mutex gHookMutex;
std::function<void()> gHook;

}  // namespace

zevozo::CriticalSection& ntlmLock() { return gNtlmLock; }

void setNtlmLockTakenHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gHook = std::move(hook);
}

void runNtlmLockTakenHook() {
  std::function<void()> hook;
  {
    // Copied so the hook runs without gHookMutex and may call setNtlmLockTakenHook itself.
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gHook;
  }
  if (hook) hook();
}

}  // namespace zevado
