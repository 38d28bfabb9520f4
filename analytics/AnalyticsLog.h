#pragma once
// The framework logs through the installer's logger when it was given one and
// not at all otherwise.

#include "core/Logger.h"

namespace AnalyticsFramework {

// (level, error tag for warnings and errors, printf format, arguments); nothing
// happens for a null logger.
void AnalyticsLog(zevozo::Logger* logger, int level, const char* errorTag, const char* format,
                  ...) ZZ_PRINTF(4, 5);

}  // namespace AnalyticsFramework
