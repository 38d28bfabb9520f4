#include "install/CatalogueServices.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/ApplicationContext.h"
#include "core/HardwareUtils.h"
#include "core/OSFacts.h"
#include "install/CompatibilityCheck.h"
#include "install/FeaturesData.h"
#include "install/ProductsData.h"

namespace zzinstall {

double ScriptTimeLimitFromSetting(const std::string& value) {
  constexpr double kDefaultSeconds = 5.0;
  if (value.empty()) return kDefaultSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
    return kDefaultSeconds;
  }
  return seconds;
}

std::string BearerAuthorizationValue(const std::string& accessToken) {
  return accessToken.empty() ? std::string() : "Bearer " + accessToken;
}

CatalogueInputs ContextCatalogueInputs(zzapp::ApplicationContext& context) {
  CatalogueInputs in;
  zzapp::ConfigXml& config = context.config();
  in.productServiceUrl = config.getProductServiceUrl();
  in.featureServiceUrl = config.getFeatureServiceUrl();
  in.prodCode = config.getProdCode();
  in.secondaryProdCode = config.getSecondaryProdCode();
  in.locale = context.locale();
  in.processorKind = context.processorKind();
  in.platformPriority = config.initPlatformPriorityList();
  in.proxyCredentials = context.getProxyCredentials();
  zevozo::OSVersion os;
  if (zevozo::GetCurrentOSVersion(os))
    zevozo::GetOSVersionStringFromOSVersion(os, in.currentOSVersion);
  if (zzapp::UserProfile* profile = context.userProfile())
    in.accessToken = profile->getAccessToken();
  in.scriptTimeLimitSeconds = ScriptTimeLimitFromSetting(config.getValue(kScriptTimeLimitSetting));
  zzapp::MessageGateway* gateway = context.messageGateway();
  in.setRuvVersion = [gateway](const std::string& version) {
    if (gateway) gateway->setRuvVersion(version);
  };
  return in;
}

void installCatalogueServices(zzapp::ContextServices& services) {
  services.productsData = [](zzapp::ApplicationContext& context) {
    return std::make_unique<ProductsData>([&context] { return ContextCatalogueInputs(context); });
  };
  services.compatibilityCheck = [](zzapp::ApplicationContext& context) {
    zevozo::Logger* logger = context.logger();
    return std::make_unique<CompatibilityCheck>(
        [&context] { return context.productsData(); },
        [&context] { return ContextCatalogueInputs(context); },
        [logger](std::string& json) {
          return zevozo::HardwareUtils::FetchHardwareSummary(json, logger);
        });
  };
  services.featuresData = [](zzapp::ApplicationContext& context) {
    return std::make_unique<FeaturesData>([&context] { return ContextCatalogueInputs(context); });
  };
  // The client information carries the signed-in user's token as well.
  services.bearerAuthorization = [] {
    if (!zzapp::ApplicationContext::hasInstance()) return std::string();
    zzapp::UserProfile* profile = zzapp::ApplicationContext::getInstance()->userProfile();
    return BearerAuthorizationValue(profile ? profile->getAccessToken() : "");
  };
}

}  // namespace zzinstall
