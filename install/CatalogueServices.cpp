/*
 * Connects the catalogue, compatibility, feature, download and install services to the application
 * context. Each factory builds its service with callbacks into the context instead of values, so
 * configuration, credentials and versions are read when the service asks for them and not when it
 * is built. The two input builders gather those values into plain structs. Because the callbacks
 * hold the context by reference, it must outlive every service made here.
 */
#include "install/CatalogueServices.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/ApplicationContext.h"
#include "app/BearerAuthorization.h"
#include "app/ROZUtils.h"
#include "core/HardwareUtils.h"
#include "core/OSFacts.h"
#include "install/AssetDownloader.h"
#include "install/AsyncProductInstallManager.h"
#include "install/CompatibilityCheck.h"
#include "install/FeaturesData.h"
#include "install/ProductInstallLink.h"
#include "install/ProductInstallManager.h"
#include "install/ProductsData.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzinstall {

namespace {

// The managers the context owns, reachable by the messaging wrapper's
// messages from attach until detach (ProductInstallLink).
template <class Manager>
class LinkedInstallManager : public Manager {
 public:
  LinkedInstallManager(const zzapp::ApplicationContext* context, typename Manager::Options options)
      : Manager(std::move(options)) {
    // Attaching in the constructor's body means the Manager base is fully built before messages
    // can reach it through the link.
    ProductInstallLink::instance().attach(context, this);
  }
  // This destructor runs before the one of Manager, so the link lets go of the pointer while the
  // object behind it is still whole.
  ~LinkedInstallManager() override { ProductInstallLink::instance().detach(this); }
};

}  // namespace

double ScriptTimeLimitFromSetting(const std::string& value) {
  constexpr double kDefaultSeconds = 5.0;
  if (value.empty()) return kDefaultSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  // The whole text has to be a number: "2.5" gives 2.5, while "5s", "abc", "0", "-3", "inf" and
  // "nan" give the default. The finite test also catches a value such as "1e999", which strtod
  // turns into infinity.
  if (end == value.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
    return kDefaultSeconds;
  }
  return seconds;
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
  // If the system version cannot be read, currentOSVersion stays empty.
  if (zevozo::GetCurrentOSVersion(os))
    zevozo::GetOSVersionStringFromOSVersion(os, in.currentOSVersion);
  in.accessToken = zzapp::AccessTokenOf(context.userProfile());
  in.scriptTimeLimitSeconds = ScriptTimeLimitFromSetting(config.getValue(kScriptTimeLimitSetting));
  // The gateway is looked up once, now, and the callback keeps the plain pointer. Without a
  // gateway setRuvVersion does nothing, and with one the callback must not be used after the
  // gateway is gone.
  zzapp::MessageGateway* gateway = context.messageGateway();
  in.setRuvVersion = [gateway](const std::string& version) {
    if (gateway) gateway->setRuvVersion(version);
  };
  return in;
}

AssetDownloaderInputs ContextAssetDownloaderInputs(zzapp::ApplicationContext& context) {
  AssetDownloaderInputs in;
  zzapp::ConfigXml& config = context.config();
  in.packageServiceUrl = config.getPackageServiceUrl();
  in.platformCode = zzapp::ROZUtils::getPlatformCode(context.processorKind());
  zevozo::OSVersion os;
  if (zevozo::GetCurrentOSVersion(os)) zevozo::GetOSVersionStringFromOSVersion(os, in.osVersion);
  in.ruvVersion = context.ruvVersion();
  zzapp::FeaturesData* features = context.featuresData();
  // Without feature data the log collector's package is not asked for.
  in.lctEnabled = features && features->isLctEnabled();
  in.tempExtractionFolder = context.getTempExtractionFolder();
  in.proxyCredentials = context.getProxyCredentials();
  in.logger = context.logger();
  in.applicationsXml.manifestUrl = config.getManifestUrl();
  // This copies the value set above, so the platform code has to be filled in first.
  in.applicationsXml.platformCode = in.platformCode;
  in.applicationsXml.features = features;
  in.applicationsXml.gateway = context.messageGateway();
  return in;
}

void installCatalogueServices(zzapp::ContextServices& services) {
  services.productsData = [](zzapp::ApplicationContext& context) {
    return std::make_unique<ProductsData>([&context] { return ContextCatalogueInputs(context); });
  };
  services.compatibilityCheck = [](zzapp::ApplicationContext& context) {
    // The logger is taken here and captured by value, so the hardware summary callback, which may
    // run on the check's own thread, does not touch the context.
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
  services.assetDownloader = [](zzapp::ApplicationContext& context) {
    AssetDownloader::Options options;
    // Status text goes through the context's writer here, replacing the downloader's default of
    // writing to standard output itself.
    options.writeStdout = [&context](const std::string& text) { context.writeStdout(text); };
    options.userProfile = [&context] { return context.userProfile(); };
    return std::make_unique<AssetDownloader>(
        [&context] { return ContextAssetDownloaderInputs(context); }, std::move(options));
  };
  services.productInstallManager = [](zzapp::ApplicationContext& context) {
    ProductInstallManager::Options options;
    options.workflow = [&context] { return context.workflowManager(); };
    // While the apps logic cannot cancel, the window cannot be closed.
    options.setCloseButtonEnabled = [&context](bool enabled) {
      if (zzui::ViewMediatorBase* view = context.viewMediator())
        view->setMainWindowCloseButtonEnabled(enabled);
    };
    return std::make_unique<LinkedInstallManager<ProductInstallManager>>(&context, std::move(options));
  };
  services.asyncProductInstallManager = [](zzapp::ApplicationContext& context) {
    AsyncProductInstallManager::Options options;
    options.workflow = [&context] { return context.workflowManager(); };
    // The version is asked for at each check, so one chosen after this manager was built still
    // counts.
    options.ruvVersion = [&context] { return context.ruvVersion(); };
    return std::make_unique<LinkedInstallManager<AsyncProductInstallManager>>(&context, std::move(options));
  };
}

}  // namespace zzinstall
