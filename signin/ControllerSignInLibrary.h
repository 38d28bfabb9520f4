#pragma once
// The sign-in wrapper's library: the client library's RuvodiController.

#include "signin/SignInLibrary.h"

namespace zzsignin {

// The maker of the controller-backed library.
SignInLibraryMaker ControllerSignInLibraryMaker();
// Whether the controller-backed library can be made (it always can now that
// the client library is part of every build).
bool ControllerSignInLibraryAvailable();

}  // namespace zzsignin
