#include "app/Context.h"
