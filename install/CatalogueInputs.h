#pragma once
// CatalogueInputs: what the catalogue, the compatibility check and the
// feature flags take from the running installer. They are built before the
// application context has read its configuration, so they ask for these
// through a source when they first need them, not at construction.

#include <functional>
#include <string>
#include <vector>

#include "app/ServiceTypes.h"

namespace zzinstall {

struct CatalogueInputs {
  std::string productServiceUrl;
  std::string featureServiceUrl;
  std::string prodCode;
  std::string secondaryProdCode;
  std::string locale;
  int processorKind = 0;  // zzapp::ProcessorKind
  // Upper-case platform ids this machine accepts, preferred first.
  std::vector<std::string> platformPriority;
  zzapp::ProxyCredentials proxyCredentials;
  // The running system's version, "major.minor.patch".
  std::string currentOSVersion;
  // The signed-in user's access token, or "".
  std::string accessToken;
  // Limit for each run of a compatibility script.
  double scriptTimeLimitSeconds = 5.0;
  // Makes a desktop-application version the one of this run (both processes).
  std::function<void(const std::string&)> setRuvVersion;
};

using CatalogueInputsSource = std::function<CatalogueInputs()>;

// The seconds of the configuration value "compatibilityScriptTimeLimit": a
// positive number, else the default of 5.
double ScriptTimeLimitFromSetting(const std::string& value);

}  // namespace zzinstall
