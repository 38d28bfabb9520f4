/*
 * Runs two downloads through a PackageDownload: the applications XML as a single file, and an
 * asset package named by a manifest URL. Both take a fresh snapshot of the inputs, turn it into
 * init data, start the download and block in a polling loop until it ends or the cancel flag is
 * seen. The package manager's error code, not its final state, then decides success, and a failure
 * reaches the caller's error sink as a REZ status. A cancelled download returns false without a
 * report to the sink. The object passes itself as the event receiver, so it must outlive its
 * downloads.
 */
#include "install/AssetDownloader.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/BearerAuthorization.h"
#include "app/ports/WorkflowErrorSinkPort.h"
#include "app/rez_abi.h"
#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"
#include "download/DLEErrorCode.h"
#include "install/PdmPackageDownload.h"
#include "packages/PDMLogger.h"
#include "platform/PercentEncoding.h"

namespace zzinstall {

namespace {

using zzpackages::PDMErrorInfo;
using zzpackages::PDMInitData;
using zzpackages::PDMStatus;

const char* const kAssetDownloaderComponent = "AssetDownloader";
const char* const kApplicationsXmlName = "applications.xml";
const char* const kPdmClientName = "Bootstrapper";

// A retryable error counts as an end too: polling stops there, and a new attempt means a new
// download object.
bool isFinal(int32_t state) {
  return state == zzpackages::PDM_STATE_RETRYABLE_ERROR ||
         state == zzpackages::PDM_STATE_FATAL_ERROR || state == zzpackages::PDM_STATE_FINISHED;
}

// Without a user name the preference keeps its own proxy fields, so a password on its own is not
// passed on.
void withProxy(const AssetDownloaderInputs& inputs, zevado::DLEPreference& preference) {
  if (inputs.proxyCredentials.userName.empty()) return;
  preference.proxyUserName = inputs.proxyCredentials.userName;
  preference.proxyPassword = inputs.proxyCredentials.password;
}

}  // namespace

// Sleep and stdout get working defaults here because they are later called without a check. The
// download factory and the user profile source may stay empty, and are tested where they are used.
AssetDownloader::AssetDownloader(AssetDownloaderInputsSource inputs, Options options)
    : inputs_(std::move(inputs)), options_(std::move(options)) {
  if (!options_.sleep) {
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  if (!options_.writeStdout) {
    options_.writeStdout = [](const std::string& text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      // Without the flush, progress lines would sit in the buffer when stdout is a pipe.
      std::fflush(stdout);
    };
  }
}

// The multimap orders the query by key and keeps equal keys in insertion order. With platform
// "mac", osVersion "14", no version and LCT off, the result ends in
// "?name=Zadarizizo&name=RADOD&osVersion=14&platform=mac". The base address must not carry a query
// already, since the first pair is always joined with "?".
std::string AssetDownloader::buildPackageServiceUrl(const AssetDownloaderInputs& inputs) {
  std::multimap<std::string, std::string> query;
  query.emplace("name", "Zadarizizo");
  query.emplace("name", "RADOD");
  if (inputs.lctEnabled) query.emplace("name", "BFLCT");
  query.emplace("platform", inputs.platformCode);
  query.emplace("osVersion", inputs.osVersion);
  if (!inputs.ruvVersion.empty()) query.emplace("version", inputs.ruvVersion);
  std::string url = inputs.packageServiceUrl;
  bool first = true;
  for (const auto& [key, value] : query) {
    url += first ? "?" : "&";
    // Query values come from outside (the feature service, the other process):
    // nothing in them may change the shape of the query.
    url += key + "=" + zzplatform::PercentEncoded(value);
    first = false;
  }
  AppLog(zevozo::kLogInfo, kAssetDownloaderComponent, "The resolved URL for package service is %s",
         url.c_str());
  return url;
}

int AssetDownloader::mapDownloadError(int32_t pdmError) {
  // The package manager's own failures and the engine's, which it passes on.
  static const std::map<int32_t, int> kCodes = {
      {zzpackages::PDM_ERROR_NONE, REZ_STATUS_SUCCESS},
      {zzpackages::PDM_ERROR_EXTRACTION, REZ_STATUS_FILE_EXTRACTION_ERROR},
      {zzpackages::PDM_ERROR_SIGNATURE, REZ_STATUS_DOWNLOAD_SIGN_CHECK_ERROR},
      {zzpackages::PDM_ERROR_LOCAL_FILE, REZ_STATUS_DOWNLOAD_FILE_HANDLING_ERROR},
      {zevado::ERROR_DOWNLOAD_FILE_INVALID, REZ_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR},
      {zevado::ERROR_NETWORK_UNAVAILABLE, REZ_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE},
      {zevado::ERROR_SERVER_UNRESPONSIVE, REZ_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE},
      {zevado::ERROR_OUTPUT_DISK_FULL, REZ_STATUS_DOWNLOAD_OUTPUT_DISK_FULL},
      {zevado::ERROR_WRITE_PERMISSION, REZ_STATUS_DOWNLOAD_WRITE_PERMISSION},
      {zevado::ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED,
       REZ_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED},
      {zevado::ERROR_INVALID_CONFIGURATION, REZ_STATUS_DOWNLOAD_INVALID_CONFIGURATION},
      {zevado::ERROR_PROXY_AUTHENTICATION_REQUIRED,
       REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED},
      {zevado::ERROR_HTTP_INVALID_URL, REZ_STATUS_DOWNLOAD_HTTP_INVALID_URL},
      {zzpackages::PDM_ERROR_MANIFEST_OR_VALIDATION, REZ_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR},
  };
  // A code missing from the table becomes REZ_STATUS_DOWNLOAD_ERROR, which isRetryableCode
  // accepts, so an unknown asset failure gets a second attempt.
  auto it = kCodes.find(pdmError);
  return it == kCodes.end() ? REZ_STATUS_DOWNLOAD_ERROR : it->second;
}

// Expects a status from mapDownloadError, not a raw package manager code. Signature, extraction,
// disk-full and proxy failures are not listed, so they are reported after the first attempt.
bool AssetDownloader::isRetryableCode(int code) {
  return code == REZ_STATUS_DOWNLOAD_ERROR || code == REZ_STATUS_DOWNLOAD_FILE_HANDLING_ERROR ||
         code == REZ_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR ||
         code == REZ_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE ||
         code == REZ_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR;
}

std::unique_ptr<PackageDownload> AssetDownloader::makeDownload() const {
  return options_.makeDownload ? options_.makeDownload() : PdmPackageDownload::make();
}

PDMInitData AssetDownloader::initData(const AssetDownloaderInputs& inputs) {
  {
    // The holder is process-wide and not safe for two writers at once.
    static std::mutex holderMutex;
    std::lock_guard<std::mutex> lock(holderMutex);
    // Each download sets the logger again, so the one from the latest inputs is in force for the
    // whole process.
    zzpackages::PDMLogger::getInstance().setLogger(inputs.logger, kPdmClientName);
  }
  PDMInitData data;
  data.verifySignature = false;
  data.intercept = this;
  withProxy(inputs, data.preference);
  return data;
}

// Blocks the calling thread and leaves the last status and error in the caller's variables. The
// state is tested before the cancel flag, so a download that has already ended counts as ended
// even if cancel() came during the sleep.
AssetDownloader::Outcome AssetDownloader::poll(PackageDownload& download, PDMStatus& status,
                                               PDMErrorInfo& error) {
  while (true) {
    download.getStatus(status);
    download.getError(error);
    options_.sleep(kPollInterval);
    if (isFinal(status.state)) return Outcome::kEnded;
    if (cancelled_.load()) {
      download.cancel();
      AppLog(zevozo::kLogInfo, kAssetDownloaderComponent, "The download was cancelled");
      return Outcome::kCancelled;
    }
  }
}

// On return the path names the expected file even if the download failed, so callers must go by
// the result. It is empty when the folder is empty or the name could not be appended.
bool AssetDownloader::downloadApplicationsXml(std::string& path,
                                              zzapp::WorkflowErrorSink& errors) {
  const AssetDownloaderInputs inputs = inputs_();
  PDMInitData data = initData(inputs);
  data.mode = zzpackages::PDM_MODE_SINGLE_FILE;
  data.initiatorUrl = buildPackageServiceUrl(inputs);
  data.operationUrl = inputs.tempExtractionFolder;
  data.targetFileName = kApplicationsXmlName;
  data.preference.singleStream = true;

  path = inputs.tempExtractionFolder;
  if (path.empty() || !FileUtils::appendPathComponent(path, kApplicationsXmlName)) {
    path.clear();
  } else {
    // A file left from an earlier run must not pass for the new one if this download fails.
    FileUtils::deleteFile(path);
  }
  if (cancelled_.load()) return false;

  std::unique_ptr<PackageDownload> download = makeDownload();
  // start() is reached only after init() returned 0.
  if (download->init(data) != 0 || download->start() != 0) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent,
           "Failed to start the applications xml download");
    errors.handleError(REZ_STATUS_ERROR, false);
    return false;
  }
  PDMStatus status;
  PDMErrorInfo error;
  if (poll(*download, status, error) == Outcome::kCancelled) return false;
  // The copy from poll was read before its last sleep; this takes the current value.
  download->getError(error);
  if (error.code != 0) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent,
           "Failed to download the applications xml with error %d", error.code);
    errors.handleError(mapDownloadError(error.code), error.userRetryable);
    return false;
  }
  return true;
}

bool AssetDownloader::downloadAsset(const std::string& manifestUrl,
                                    const std::string& targetFolder,
                                    zzapp::WorkflowErrorSink& errors) {
  return downloadAsset(manifestUrl, targetFolder, false, errors);
}

// The first attempt uses fast read over a single stream; the retry turns both off. Since the retry
// passes true, the recursion goes one level deep at most.
bool AssetDownloader::downloadAsset(const std::string& manifestUrl,
                                    const std::string& targetFolder, bool retry,
                                    zzapp::WorkflowErrorSink& errors) {
  // Read anew for each attempt, so the retry works with the current inputs, proxy credentials
  // included.
  const AssetDownloaderInputs inputs = inputs_();
  PDMInitData data = initData(inputs);
  data.mode = zzpackages::PDM_MODE_PACKAGE_FROM_URL;
  data.initiatorUrl = manifestUrl;
  data.operationUrl = targetFolder;
  data.preference.SkyrushDownload = !retry;
  data.preference.singleStream = !retry;
  if (cancelled_.load()) return false;

  std::unique_ptr<PackageDownload> download = makeDownload();
  if (download->init(data) != 0) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent,
           "Failed to initialize RADOD asset downloader");
    errors.setErrorDetails("RADODDownloadInitFailure");
    errors.handleError(REZ_STATUS_ERROR, false);
    return false;
  }
  if (download->start() != 0) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent, "Failed to start RADOD asset download");
    errors.setErrorDetails("RADODDownloadFailure");
    errors.handleError(REZ_STATUS_ERROR, false);
    return false;
  }
  PDMStatus status;
  PDMErrorInfo error;
  if (poll(*download, status, error) == Outcome::kCancelled) return false;
  // These branches choose the log line alone. The last one is reached with PDM_STATE_FINISHED,
  // also on success, when the logged error is 0.
  if (status.state == zzpackages::PDM_STATE_RETRYABLE_ERROR) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent,
           "PDM paused with error in downloading REZ with error %d", error.code);
  } else if (status.state == zzpackages::PDM_STATE_FATAL_ERROR) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent,
           "PDM stopped with fatal error in downloading REZ with error %d", error.code);
  } else {
    AppLog(zevozo::kLogInfo, kAssetDownloaderComponent,
           "PDM completed with error in downloading REZ with error %d", error.code);
  }
  if (error.code == 0) return true;

  const int code = mapDownloadError(error.code);
  if (!retry && isRetryableCode(code)) {
    AppLog(zevozo::kLogError, kAssetDownloaderComponent, "Failed to download asset with error %d",
           code);
    // The first attempt's download ends before the second starts: both would
    // unpack into the same folder.
    download.reset();
    // The sink hears nothing of the first failure, just the outcome of this second attempt. A
    // cancel that arrives in between is caught before the new download is made.
    return downloadAsset(manifestUrl, targetFolder, true, errors);
  }
  errors.handleError(code, error.userRetryable);
  return false;
}

int AssetDownloader::parseApplicationInfoXML(zzapp::RuvApplicationInfo& info,
                                             const std::string& path) {
  return zzapp::RuvApplication::parseApplicationInfoXML(info, path, inputs_().applicationsXml);
}

// Sets the flag and leaves the download itself to the polling thread, which cancels it after its
// current sleep, so the reaction can take about one kPollInterval. The methods here never clear
// the flag: later downloads on this object return false before they start.
void AssetDownloader::cancel() { cancelled_.store(true); }

std::string AssetDownloader::getBearerAuthorizationValue() {
  return zzapp::getBearerAuthorizationValue(options_.userProfile ? options_.userProfile() : nullptr);
}

// The size must match PDMStatus before the record is cast; other events are ignored, and the
// answer is 0 either way.
int32_t AssetDownloader::onEvent(const int32_t* eventType, const void* record, uint64_t size) {
  if (eventType && *eventType == zzpackages::PDM_EVENT_STATUS && record &&
      size == sizeof(PDMStatus)) {
    const auto* status = static_cast<const PDMStatus*>(record);
    options_.writeStdout("Progress of PDM is " + std::to_string(status->progress) + "\n");
  }
  return 0;
}

}  // namespace zzinstall
