#include "app/Context.h"
#include "core/tests/support/LogRecorder.h"
#include "testbed/StandIn.h"
