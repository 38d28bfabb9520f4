#pragma once
// The process-wide lock that serialises NTLM proxy authentication over every
// download of the process: "DLEHTTPCommunicator::HttpCommunicator::NTLM", a
// named (recursive) lock made before main runs and kept until the process
// ends. A communicator takes it at its first NTLM credential step and gives
// it back when the read that saw the answer returns.

#include <functional>

#include "core/CriticalSection.h"

namespace zevado {

constexpr const char* kNtlmLockName = "DLEHTTPCommunicator::HttpCommunicator::NTLM";

zevozo::CriticalSection& ntlmLock();

// Test hook: called on the holding thread right after the lock was taken for
// a credential step. Set while no download runs; an empty function clears it.
void setNtlmLockTakenHook(std::function<void()> hook);
void runNtlmLockTakenHook();

}  // namespace zevado
