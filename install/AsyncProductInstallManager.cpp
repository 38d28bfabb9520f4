/*
 * Installs the extra products of an offline layout by running a setup tool once per driver XML,
 * and turns the desktop service's deployment messages into page progress and workflow state. The
 * first path leads from the products folder through the parsed entry list to one blocking run per
 * entry, so the folder has to be set before the list is read. The second parses each message into
 * a small struct and acts on it only while the workflow is in the asynchronous install state. Both
 * reach the workflow through a callback that may answer null, and they share no other state that
 * changes.
 */
#include "install/AsyncProductInstallManager.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/FolderPaths.h"
#include "app/config/InstallMode.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/ports/ZORManagerPort.h"
#include "core/LogLevel.h"
#include "core/ProcessUtils.h"
#include "core/StringUtils.h"
#include "core/VerifiedComponentCopy.h"
#include "core/VersionParts.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/PathText.h"

namespace zzinstall {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAsyncProductInstallManagerComponent = "AsyncProductInstallManager";
constexpr const char* kAsyncProductCode = "ASYNC";

// (i + 1) / n x 100 - lessBy, in single precision, truncated toward zero.
int AsyncInstallShare(size_t index, size_t count, float lessBy) {
  // With three entries, index 0 gives 32 with lessBy 1 and 33 with lessBy 0, and index 2 gives 99
  // and then 100, so the page reaches 100 only after the last run has ended.
  const float share = static_cast<float>(index + 1) / static_cast<float>(count) * 100.0f - lessBy;
  return static_cast<int>(share);
}

// Names must match exactly, case included. Other text, an empty name too, becomes
// kAsyncEventUnknown, which processAsyncProgress ignores.
int AsyncEventTypeFromName(const std::string& name) {
  if (name == "Start") return kAsyncEventStart;
  if (name == "Progress") return kAsyncEventProgress;
  if (name == "End") return kAsyncEventEnd;
  if (name == "Error") return kAsyncEventError;
  return kAsyncEventUnknown;
}

}  // namespace

AsyncProductInstallManager::AsyncProductInstallManager(Options options)
    : options_(std::move(options)) {}

zzapp::WorkflowManager* AsyncProductInstallManager::workflow() {
  return options_.workflow ? options_.workflow() : nullptr;
}

void AsyncProductInstallManager::sendProgress(int percent) {
  if (zzapp::WorkflowManager* manager = workflow()) manager->view().updateAsyncProgress(percent);
}

void AsyncProductInstallManager::setProductsPath(const std::string& path) { productsPath_ = path; }

// --- Offline layouts ----------------------------------------------------------------

int AsyncProductInstallManager::parseProductsXml() {
  // Clearing first keeps entries of an earlier read from being installed when this read fails.
  driverXmlPaths_.clear();
  const std::string path = zzapp::joined(productsPath_, "products.xml");
  // A file that is not there is logged as information only, while one that exists but yields no
  // entry gets the warning at the end. Both return 0.
  if (path.empty() || !FileUtils::pathExists(path)) {
    AppLog(zevozo::kLogInfo, kAsyncProductInstallManagerComponent,
           "Couldn't find any product.xml at %s", path.c_str());
    return 0;
  }
  zevozo::XMLParser xml;
  std::vector<std::string> found;
  if (xml.initWithXMLPath(path) &&
      xml.stringValueListForXQuery("//Products/Product/DriverXmlPath", found, nullptr) &&
      !found.empty()) {
    driverXmlPaths_ = std::move(found);
    AppLog(zevozo::kLogInfo, kAsyncProductInstallManagerComponent,
           "Successfully parsed products.xml at %s", path.c_str());
    return static_cast<int>(driverXmlPaths_.size());
  }
  AppLog(zevozo::kLogWarn, kAsyncProductInstallManagerComponent, "Invalid product.xml at %s",
         path.c_str());
  return 0;
}

std::string AsyncProductInstallManager::driverPathInside(const std::string& productsPath,
                                                         const std::string& entry) {
  if (productsPath.empty() || entry.empty()) return "";
  // The first check works on the text alone and refuses absolute entries and climbing ones before
  // the file system is asked.
  if (!zzplatform::IsRelativeWithoutClimb(entry)) return "";
  const std::string driver = zzapp::joined(productsPath, entry);
  if (driver.empty()) return "";
  // A link may still lead elsewhere: the resolved path must stay inside too.
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, so a missing driver inside the
  // folder passes here and is reported by installAll as missing.
  const fs::path folder = fs::weakly_canonical(productsPath, ec);
  if (ec) return "";
  const fs::path resolved = fs::weakly_canonical(driver, ec);
  if (ec) return "";
  const std::string inside = folder.string() + "/";
  if (resolved.string().compare(0, inside.size(), inside) != 0) return "";
  return driver;
}

// The port's call has no result, so failures are visible only in the log here; installAll returns
// the outcome.
void AsyncProductInstallManager::installAsyncProducts() { installAll(); }

bool AsyncProductInstallManager::installAll() {
  AppLog(zevozo::kLogTrace, kAsyncProductInstallManagerComponent,
         "Start installing async products...");
  // A silent run never passes the state that reads products.xml: read it here.
  if (driverXmlPaths_.empty() && !productsPath_.empty()) parseProductsXml();
  std::string tool = options_.setupTool;
  if (tool.empty())
    tool = zzapp::joined(zzapp::specialFolder(SpecialFolder::kDesktopCommon), "ZXBox/Setup");
  const size_t count = driverXmlPaths_.size();

  // The tool runs as root: only a checked copy that nobody else can change is
  // started, made once for every entry.
  zevozo::VerifiedComponentCopy verified;
  int verifiedStatus = zevozo::kVerifiedCopyBadArguments;
  // Without entries no folder is made and no copy is taken, and the method ends with true.
  if (count > 0) {
    std::string parent = options_.privateFolder;
    // Only the default folder is created and restricted here. A configured privateFolder is used
    // as it stands, so whoever sets it must provide its permissions.
    if (parent.empty()) {
      parent = zzapp::joined(zzapp::specialFolder(SpecialFolder::kMakerCommon), "AsyncProducts");
      if (!parent.empty()) {
        FileUtils::createDirectory(parent, false);
        ::chmod(parent.c_str(), 0700);
      }
    }
    verifiedStatus = tool.empty() ? zevozo::kVerifiedCopyCopyFailed : verified.init(tool, parent);
    // A failed check does not end the method: the loop still runs, counts every entry as failed
    // and moves the progress to its end.
    if (verifiedStatus != zevozo::kVerifiedCopyOk) {
      AppLog(zevozo::kLogError, kAsyncProductInstallManagerComponent,
             "The setup tool %s is not verified (%d) %s", tool.c_str(), verifiedStatus,
             verified.caNameChain().c_str());
    }
  }

  int failed = 0;
  // One failed entry does not stop the later ones; the count of failures decides the result after
  // the loop.
  for (size_t i = 0; i < count; ++i) {
    const std::string& entry = driverXmlPaths_[i];
    const std::string driver = driverPathInside(productsPath_, entry);
    AppLog(zevozo::kLogTrace, kAsyncProductInstallManagerComponent,
           "Driver xml path for entry %d is %s", static_cast<int>(i),
           driver.empty() ? entry.c_str() : driver.c_str());
    sendProgress(AsyncInstallShare(i, count, 1.0f));
    if (driver.empty()) {
      AppLog(zevozo::kLogWarn, kAsyncProductInstallManagerComponent,
             "Found async product entry %s outside the products folder", entry.c_str());
      ++failed;
    } else if (!FileUtils::pathExists(driver)) {
      AppLog(zevozo::kLogWarn, kAsyncProductInstallManagerComponent,
             "Found async product entry %s but path doesn't exist", driver.c_str());
      ++failed;
    } else {
      zevozo::ProcessLaunchStatus launchStatus = 0;
      int64_t exitStatus = 0;
      // The first operand keeps LaunchProcess from being called without a verified copy. Both
      // status values then stay 0 in the log line below, and only launched marks the failure.
      const bool launched =
          verifiedStatus == zevozo::kVerifiedCopyOk &&
          zevozo::ProcessUtils::LaunchProcess(verified.path(),
                                              {"--install=1", "--driverXML=" + driver},
                                              &launchStatus, true, &exitStatus, false, false,
                                              nullptr);
      if (!launched || exitStatus != 0) {
        AppLog(zevozo::kLogError, kAsyncProductInstallManagerComponent,
               "Error occured while trying to install async product from %s with return code : "
               "%d and error code : %d",
               driver.c_str(), static_cast<int>(exitStatus), static_cast<int>(launchStatus));
        ++failed;
      } else {
        AppLog(zevozo::kLogInfo, kAsyncProductInstallManagerComponent,
               "Successfully installed async product from %s", driver.c_str());
      }
    }
    sendProgress(AsyncInstallShare(i, count, 0.0f));
  }
  AppLog(zevozo::kLogTrace, kAsyncProductInstallManagerComponent,
         "End installing async products...");
  return failed == 0;
}

// --- The desktop service's installs ----------------------------------------------------

bool AsyncProductInstallManager::versionSupportsAsyncInstall(const std::string& version) {
  zevozo::VersionParts parts;
  zevozo::StringUtils::parseVersionParts(version, parts);
  // 5.0.9 is refused because the third part is not looked at, while 5.1 and 6.0 are accepted.
  return parts.part1 > 5 || (parts.part1 == 5 && parts.part2 > 0);
}

bool AsyncProductInstallManager::isAsyncInstallSupported() {
  zzapp::WorkflowManager* manager = workflow();
  // ESD mode rules the desktop service's installs out whatever the version. Without a workflow the
  // mode is unknown and the version alone decides.
  if (manager && manager->context().installMode() == zzapp::kInstallModeEsd) return false;
  return versionSupportsAsyncInstall(options_.ruvVersion ? options_.ruvVersion() : "");
}

void AsyncProductInstallManager::handleProductDeploymentEvent(const std::string& text) {
  AsyncProgressMsg message;
  if (!parseAsyncMessage(text, message)) {
    AppLog(zevozo::kLogError, kAsyncProductInstallManagerComponent,
           "Not able to parse Async Progress Msg : %s ", text.c_str());
    return;
  }
  // Messages with another product code, or with none, are dropped here without a log line.
  if (message.productCode == kAsyncProductCode) processAsyncProgress(message);
}

bool AsyncProductInstallManager::parseAsyncMessage(const std::string& text,
                                                   AsyncProgressMsg& message) {
  if (text.empty()) {
    AppLog(zevozo::kLogError, kAsyncProductInstallManagerComponent, "Async Msg string is Empty ");
    return false;
  }
  zevozo::XMLParser xml;
  if (!xml.initWithXMLString(text)) {
    AppLog(zevozo::kLogError, kAsyncProductInstallManagerComponent,
           "Not able to init with XML String ");
    return false;
  }
  // The results of these queries are not checked: a missing product code or event type still
  // returns true, and the message is then ignored by the callers' own tests. Pass a fresh message,
  // since values not found in the text may keep what they held.
  xml.stringValueForXQuery("/message/productCode", message.productCode);
  std::string type;
  xml.stringValueForXQuery("/message/eventType", type);
  message.eventType = AsyncEventTypeFromName(type);
  std::string progress;
  // Only a Progress event has its number read; without one, progress keeps its default of 0.
  if (message.eventType == kAsyncEventProgress &&
      xml.stringValueForXQuery("/message/progress", progress)) {
    message.progress = zevozo::StringUtils::getIntFromString(progress);
  }
  return true;
}

void AsyncProductInstallManager::processAsyncProgress(const AsyncProgressMsg& message) {
  zzapp::WorkflowManager* manager = workflow();
  // Messages can arrive after the workflow has moved on. Acting on them would set the state back
  // to INSTALL_PRODUCT from a later one.
  if (!manager || manager->state() != zzapp::INSTALLING_ASYNC_PRODUCT) {
    AppLog(zevozo::kLogWarn, kAsyncProductInstallManagerComponent,
           "Got progress message after Async product installation is done.");
    return;
  }
  zzapp::WorkflowContext& context = manager->context();
  switch (message.eventType) {
    case kAsyncEventStart:
      context.zorManager().resetZUDTimer();
      break;
    case kAsyncEventProgress:
      if (message.progress < 100) {
        // The service's 0 to 99 is mapped to 10 to 99 in whole numbers: 0 gives 10, 50 gives 55
        // and 99 gives 89 + 10 = 99. While the install manager waits for the user the page is left
        // alone, but the timer below is still reset.
        if (!context.productInstallManager().isWaitingForUser())
          manager->view().updateAsyncProgress(message.progress * 90 / 100 + 10);
      } else {
        // 100 or more ends the asynchronous phase just as an End event does, without waiting for
        // that event.
        manager->setState(zzapp::INSTALL_PRODUCT);
      }
      AppLog(zevozo::kLogInfo, kAsyncProductInstallManagerComponent, "Async Progress %d",
             message.progress);
      context.zorManager().resetZUDTimer();
      break;
    case kAsyncEventEnd:
    // An error moves the workflow on exactly as a normal end does, so a failed asynchronous
    // product does not hold up INSTALL_PRODUCT.
    case kAsyncEventError:
      manager->setState(zzapp::INSTALL_PRODUCT);
      context.zorManager().resetZUDTimer();
      break;
    default:
      break;
  }
}

}  // namespace zzinstall
