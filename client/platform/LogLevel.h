#pragma once
// Levels of the client library's logging: the framework's numbers (10 TRACE
// to 60 FATAL, 70 NONE) and ALL (0). A message carries 10 to 60; a target any
// of them, and writes a message whose level is at least its own: ALL lets
// everything through, NONE drops everything, FATAL included.

#include "core/LogLevel.h"

namespace zaruz::ruvodi::internal {

constexpr int kLogAll = 0;
using zevozo::kLogDebug;
using zevozo::kLogError;
using zevozo::kLogFatal;
using zevozo::kLogInfo;
using zevozo::kLogNone;
using zevozo::kLogTrace;
using zevozo::kLogWarn;

}  // namespace zaruz::ruvodi::internal

#define ZZ_CLIENT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
