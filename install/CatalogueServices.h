#pragma once
// The Install program's catalogue, compatibility and feature-flag services, its
// asset downloader and its product install managers: installCatalogueServices puts their factories, and the
// access-token answer of the client information, into the program's
// ContextServices.

#include "app/ContextServices.h"
#include "install/AssetDownloader.h"
#include "install/CatalogueInputs.h"

namespace zzapp {
class ApplicationContext;
}

namespace zzinstall {

void installCatalogueServices(zzapp::ContextServices& services);

// What the services read from the context, asked when they first need it.
CatalogueInputs ContextCatalogueInputs(zzapp::ApplicationContext& context);

// What the asset downloader reads from the context, asked at each download.
AssetDownloaderInputs ContextAssetDownloaderInputs(zzapp::ApplicationContext& context);

// The configuration value holding the compatibility script's time limit.
inline constexpr const char* kScriptTimeLimitSetting = "compatibilityScriptTimeLimit";

}  // namespace zzinstall
