#include "core/Log.h"
#include "testbed/StandIn.h"
