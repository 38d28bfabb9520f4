#pragma once
// The sign-in wrapper's library: the client library's RuvodiController.

#include "signin/SignInLibrary.h"

namespace zzsignin {

// The maker of the controller-backed library; where this build has no
// controller it makes null (the wrapper then reports its start as failed).
SignInLibraryMaker ControllerSignInLibraryMaker();
// Whether this build has the controller.
bool ControllerSignInLibraryAvailable();

}  // namespace zzsignin
