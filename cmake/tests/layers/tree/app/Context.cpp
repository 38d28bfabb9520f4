#include "core/Log.h"
#include "platform/Ground.h"
#include "Context.h"
// Not the project's: left to the compiler.
#include "gtest/gtest.h"
