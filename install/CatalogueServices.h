#pragma once
// The Install program's catalogue, compatibility and feature-flag services:
// installCatalogueServices puts their factories, and the access-token answer
// of the client information, into the program's ContextServices.

#include "app/ContextServices.h"
#include "install/CatalogueInputs.h"

namespace zzapp {
class ApplicationContext;
}

namespace zzinstall {

void installCatalogueServices(zzapp::ContextServices& services);

// What the services read from the context, asked when they first need it.
CatalogueInputs ContextCatalogueInputs(zzapp::ApplicationContext& context);

// The configuration value holding the compatibility script's time limit.
inline constexpr const char* kScriptTimeLimitSetting = "compatibilityScriptTimeLimit";

}  // namespace zzinstall
