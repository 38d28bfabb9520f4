#pragma once
// What the sign-in front end serves the application context: its user
// profile over the client library's controller (where the build has one).

#include "app/ContextServices.h"

namespace zzsignin {

void installSignInServices(zzapp::ContextServices& services);

}  // namespace zzsignin
