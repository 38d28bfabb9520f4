#pragma once
// How the library's components write a line: RuvodiLog takes LogCallMutex,
// asks the factory for the logger (GetLogger with the component tag), skips
// the line when there is none (library shut down) and writes it. Nothing that
// logs may run while LogCallMutex is held; the lock order is LogCallMutex,
// then the factory's state mutex, then a target's write lock.

#include <mutex>

#include "client/platform/LogLevel.h"

namespace zaruz::ruvodi::internal {

std::mutex& LogCallMutex();

// errorId: "" or null for none. The format must be a fixed text.
void RuvodiLog(const char* component, int level, const char* errorId, const char* format, ...)
    ZZ_CLIENT_PRINTF(4, 5);

}  // namespace zaruz::ruvodi::internal
