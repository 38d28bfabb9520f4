/*
 * Handles the state in which the application XML is downloaded and parsed, and tells the view how
 * to weight the parts of the install. The two ESD modes skip the download and derive the weight
 * from the number of products. Success, a failed parse and the ESD path all set
 * DOWNLOAD_AND_LOAD_REZ as the next state, while a failed download returns early without setting
 * one here.
 */
#include "app/workflow/ApplicationXmlState.h"

#include <json/value.h>

#include <string>

#include "app/ports/AssetDownloaderPort.h"
#include "app/ports/AsyncProductInstallManagerPort.h"
#include "app/config/ConfigXml.h"
#include "app/config/InstallMode.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kApplicationXmlStateComponent = "WorkflowManager";
// The asynchronous product's share of the install, in bytes.
constexpr uint64_t kAsyncInstallBytes = 145000000;
constexpr int kInvalidArchitecture = 25;  // REZ_STATUS_INVALID_ARCHITECTURE
constexpr int kCorruptedApplicationXml = 48;  // REZ_STATUS_FILE_CORRUPTED_APPLICATION_XML

void handleOfflineLayout(WorkflowManager& manager) {
  const int products = manager.context().asyncProductInstallManager().parseProductsXml();
  // Each product takes 10 points from the 100, so 3 products leave a weight of 70.
  manager.view().updateRuvInstallWeightage(100 - 10 * products);
  manager.setState(DOWNLOAD_AND_LOAD_REZ);
  manager.sendWorkflowStatus();
}

}  // namespace

void ApplicationXmlState::registerHandler(WorkflowManager& manager) {
  manager.setStateHandler(DOWNLOAD_RUV_APPLICATION_XML, &handleDownloadApplicationXml);
}

void ApplicationXmlState::handleDownloadApplicationXml(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  const int mode = context.installMode();
  if (mode == kInstallModeEsd || mode == kInstallModeOemEsd) {
    handleOfflineLayout(manager);
    return;
  }
  AssetDownloader& downloader = context.assetDownloader();
  std::string path;
  const bool downloaded = downloader.downloadApplicationsXml(path, manager);
  // Stored before the result is checked, so the manager gets whatever the downloader wrote, even
  // after a failure.
  manager.setApplicationXmlPath(path);
  if (!downloaded) {
    AppLog(zevozo::kLogError, kApplicationXmlStateComponent,
           "Failed in  downloading application xml at path %s", path.c_str());
    return;
  }
  AppLog(zevozo::kLogInfo, kApplicationXmlStateComponent,
         "Successfully downloaded application xml at path %s", path.c_str());
  manager.setProgress(2);
  // The parser fills a local copy that starts from the manager's current info. The copy is written
  // back before the result is looked at, so a failed parse also replaces the manager's info.
  RuvApplicationInfo info = manager.applicationInfo();
  const int result = downloader.parseApplicationInfoXML(info, path);
  manager.setApplicationInfo(info);
  if (result == kApplicationInfoParsed) {
    context.messageGateway().setRuvVersion(info.applicationVersion);
    updateInstallWeightage(manager, info.totalPackageSize);
    manager.setState(DOWNLOAD_AND_LOAD_REZ);
    manager.sendWorkflowStatus();
    return;
  }
  // Code 48 is the default for a failed parse. Only a wrong node count on Apple silicon changes it
  // to 25.
  int code = kCorruptedApplicationXml;
  if (result == kApplicationInfoWrongNodeCount) {
    AppLog(zevozo::kLogError, kApplicationXmlStateComponent,
           "Failed to get application nodes in applicationInfo xml");
    if (context.isAppleSilicon()) code = kInvalidArchitecture;
  } else {
    AppLog(zevozo::kLogError, kApplicationXmlStateComponent,
           "Failed in reading applicationInfo xml");
  }
  // The state moves on before the error is raised, so handleError runs with the new state already
  // set.
  manager.setState(DOWNLOAD_AND_LOAD_REZ);
  manager.handleError(code, 0);
}

void ApplicationXmlState::updateInstallWeightage(WorkflowManager& manager,
                                                 uint64_t totalPackageSize) {
  AppLog(zevozo::kLogInfo, kApplicationXmlStateComponent,
         "Inside updateInstallWeightage, RUV Size : %llu",
         static_cast<unsigned long long>(totalPackageSize));
  WorkflowContext& context = manager.context();
  // These defaults are what the view gets when this is not an in-app install and asynchronous
  // install is not supported: 100, 0 and 0.
  uint64_t ruv = 100;
  uint64_t async = 0;
  uint64_t product = 0;
  if (context.config().isInAppInstaller()) {
    const int64_t configured = context.config().getProductSize();
    // A negative size would turn into a huge unsigned number, so zero and below count as 0.
    const uint64_t productSize = configured > 0 ? static_cast<uint64_t>(configured) : 0;
    AppLog(zevozo::kLogInfo, kApplicationXmlStateComponent,
           "Inside updateInstallWeightage, productSize : %llu",
           static_cast<unsigned long long>(productSize));
    // Sizes come from outside: the sum and the products must not wrap, or
    // the shares would not add up to 100.
    using Wide = unsigned __int128;
    // The asynchronous share is a nonzero constant, so total is never 0 and the divisions below
    // need no check.
    const Wide total = Wide(productSize) + totalPackageSize + kAsyncInstallBytes;
    ruv = static_cast<uint64_t>(Wide(totalPackageSize) * 100 / total);
    async = static_cast<uint64_t>(Wide(kAsyncInstallBytes) * 100 / total);
    // Both divisions round down and the product takes the remainder, which keeps the sum at 100.
    // With a package of 145000000 and a product of 710000000, total is 1000000000, so the shares
    // are 14, 14 and 72.
    product = 100 - ruv - async;
    AppLog(zevozo::kLogInfo, kApplicationXmlStateComponent,
           "Inside updateInstallWeightage, ruvInstallWeightage : %llu , asyncInstallWeightage : "
           "%llu ,productWeightage : %llu",
           static_cast<unsigned long long>(ruv), static_cast<unsigned long long>(async),
           static_cast<unsigned long long>(product));
  } else if (context.asyncProductInstallManager().isAsyncInstallSupported()) {
    // Nothing is sent to the view in this case, so the weights it already has stay in force.
    AppLog(zevozo::kLogInfo, kApplicationXmlStateComponent,
           "Inside updateInstallWeightage, installWeightage is default");
    return;
  }
  Json::Value weights(Json::objectValue);
  // The weights travel as JSON strings, not numbers, for example "14".
  weights["ruvWeightage"] = std::to_string(ruv);
  weights["asyncWeightage"] = std::to_string(async);
  weights["productWeightage"] = std::to_string(product);
  manager.view().updateInstallWeightage(WorkflowViewCommands::toCompactJson(weights));
}

}  // namespace zzapp
