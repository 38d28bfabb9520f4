#pragma once
// AssetDownloader: the installer's client of the package download manager.
// Each download is one blocking call on the caller's thread, over a package
// download of its own (PackageDownload), polled every 100 ms until it stops
// on an error (state 2 or 4) or finishes (state 32):
//
// - downloadApplicationsXml: the package service's answer to
//   buildPackageServiceUrl (mode 1, one stream) into the temporary extraction
//   folder as "applications.xml"; a file already there is deleted first.
// - downloadAsset: one package from its manifest URL (mode 0), unpacked into
//   the target folder. The first attempt reads fast and uses one stream; a
//   failure whose workflow code is 201, 204, 205, 207 or 214 is tried once
//   more with both off, and only the retry's failure is reported.
//
// Errors go to the caller's WorkflowErrorSink: a download that cannot be set
// up or started as error 1 (packages with the details "RADODDownloadInitFailure"
// or "RADODDownloadFailure"), a failed download as mapDownloadError of the
// manager's code with the manager's retryable flag. cancel() (any thread)
// makes the running and every later download end within one poll with false
// and nothing reported. Status events print "Progress of PDM is <n>" on
// standard output.
//
// Calls on several threads at once are allowed: they share nothing but the
// cancel flag. Log component "AssetDownloader".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/ports/AssetDownloaderPort.h"
#include "app/RuvApplication.h"
#include "app/ServiceTypes.h"
#include "install/PackageDownload.h"
#include "packages/PDMTypes.h"

namespace zevozo {
class Logger;
}

namespace zzapp {
class UserProfile;
}

namespace zzinstall {

// What the downloads take from the running installer, asked for at each call.
struct AssetDownloaderInputs {
  // The configured package service URL (ConfigXml::getPackageServiceUrl).
  std::string packageServiceUrl;
  // "osx10" or "macarm64".
  std::string platformCode;
  // The running system's version, "major.minor.patch".
  std::string osVersion;
  // The desktop-application version this run asks for; may be empty.
  std::string ruvVersion;
  // Feature enableLct: the log collector's package is asked for too.
  bool lctEnabled = false;
  // Where "applications.xml" goes; "" when there is none.
  std::string tempExtractionFolder;
  // Secrets: handed to the download engine, never logged.
  zzapp::ProxyCredentials proxyCredentials;
  // The package download manager's logger (not owned; may be null).
  zevozo::Logger* logger = nullptr;
  // For reading the downloaded applications XML.
  zzapp::ApplicationsXmlInputs applicationsXml;
};

using AssetDownloaderInputsSource = std::function<AssetDownloaderInputs()>;

class AssetDownloader : public zzapp::AssetDownloader, public zzpackages::IPdmIntercept {
 public:
  // Empty members mean the real ones: PdmPackageDownload, a real sleep,
  // the process's standard output.
  struct Options {
    PackageDownloadFactory makeDownload;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string&)> writeStdout;
    // The profile of the signed-in user; without it, no token.
    std::function<zzapp::UserProfile*()> userProfile;
  };

  static constexpr std::chrono::milliseconds kPollInterval{100};

  explicit AssetDownloader(AssetDownloaderInputsSource inputs, Options options = {});

  // The package service URL with its query: the pairs name=Zadarizizo,
  // name=RADOD, name=BFLCT (with enableLct), osVersion, platform and
  // version (when not empty), in byte-wise key order, pairs of one key in
  // that order; "?" before the first (also when the URL holds one already),
  // "&" between them. Values are percent-encoded except for the unreserved
  // characters A-Z a-z 0-9 - . _ ~ (a normal value stays as it is).
  static std::string buildPackageServiceUrl(const AssetDownloaderInputs& inputs);
  // The workflow code of a package download manager error (0 -> 0, -230 ->
  // 46, -220 -> 203, -190 -> 204, -60 -> 205, -50 -> 206, -45 -> 207, -30 ->
  // 208, -20 -> 209, -15 -> 210, -10 -> 211, -8 -> 212, -4 -> 213, -3 -> 214,
  // anything else 201).
  static int mapDownloadError(int32_t pdmError);
  // 201, 204, 205, 207 and 214: a package download is tried once more.
  static bool isRetryableCode(int code);

  bool downloadApplicationsXml(std::string& path, zzapp::WorkflowErrorSink& errors) override;
  bool downloadAsset(const std::string& manifestUrl, const std::string& targetFolder,
                     zzapp::WorkflowErrorSink& errors) override;
  // `retry`: this is the second attempt (fast read and one stream off, no
  // further attempt).
  bool downloadAsset(const std::string& manifestUrl, const std::string& targetFolder, bool retry,
                     zzapp::WorkflowErrorSink& errors);
  int parseApplicationInfoXML(zzapp::RuvApplicationInfo& info, const std::string& path) override;
  void cancel() override;
  std::string getBearerAuthorizationValue() override;

  // IPdmIntercept, on the manager's thread.
  int32_t onEvent(const int32_t* eventType, const void* record, uint64_t size) override;

 private:
  enum class Outcome { kEnded, kCancelled };
  zzpackages::PDMInitData initData(const AssetDownloaderInputs& inputs);
  // Polls until a final state; the last status and error read.
  Outcome poll(PackageDownload& download, zzpackages::PDMStatus& status,
               zzpackages::PDMErrorInfo& error);
  std::unique_ptr<PackageDownload> makeDownload() const;

  AssetDownloaderInputsSource inputs_;
  Options options_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace zzinstall
