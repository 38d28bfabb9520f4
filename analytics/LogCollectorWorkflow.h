#pragma once
// LogCollectorWorkflow: fetches the maker's log-collector tool, checks that the
// maker signed it, tells it which logs to gather and how to identify the user,
// runs it and reports the outcome ("Log Collection" ingest event) with the name
// of the archive it uploaded. Everything blocking runs on a collector thread of
// its own while the page shows a progress view.
//
// The tool is downloaded code that is run, so:
// - the whole bundle is checked (every file is covered by the signed manifest)
//   against the pinned maker root and the maker's name, on a private copy
//   (VerifiedComponentCopy); that copy's executable is the one started;
// - it is started from an argument vector (exactly three arguments), as the
//   console user when this process is root; the copy then stays root-owned and
//   the user may only read and run it;
// - the token file is made new (never through a link), owner-only, owned by
//   the user the tool runs as, and deleted as soon as the tool has exited;
// - ending a collection signals only the tool's own process (SIGTERM, a grace
//   period, then SIGKILL); nothing is looked up or killed by name.
//
// Result codes (reported as "dud.sub_error_code"): 0 success, 1 download
// failed, 2 executable missing, 3 signature check failed, 4 not the maker's,
// 5 token file, 6 configuration file, 9 launch failed, 10 no archive found,
// 11 the user left the collection, 12 work folder; else the tool's status.
//
// Threads: startLctWorkflow returns at once; the destructor ends a collection
// that has not finished (the tool first, then the collector thread is joined);
// that collection is still reported, with the tool's end as its result.
// Log component "LctWorkflowHandler".

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/IngestWrapper.h"
#include "app/ports/LctWorkflowHandlerPort.h"
#include "core/ThreadHelper.h"
#include "platform/ConsoleUser.h"
#include "ui/api/ViewMediatorBase.h"

namespace zevozo {
class VerifiedComponentCopy;
}

namespace zzanalytics {

inline constexpr const char* kLctToolBundle = "Log Collector tool.app";
inline constexpr const char* kLctToolExecutable =
    "Log Collector tool.app/Contents/MacOS/Log Collector tool";
inline constexpr const char* kLctTokenFile = "DOVToken.tmp";
inline constexpr const char* kLctConfigFile = "lctConfig.xml";

enum LctResult : int {
  kLctOk = 0,
  kLctDownloadFailed = 1,
  kLctExecutableMissing = 2,
  kLctSignatureFailed = 3,
  kLctNotMaker = 4,
  kLctTokenFailed = 5,
  kLctConfigFailed = 6,
  kLctLaunchFailed = 9,
  kLctNoArchive = 10,
  kLctUserLeft = 11,
  kLctWorkFolderFailed = 12,
};

// What the workflow uses. Members are called on the collector thread unless
// said otherwise, and must stay valid until the handler is destroyed.
struct LogCollectorDeps {
  // The temporary extraction folder ("" when there is none).
  std::function<std::string()> tempFolder;
  // The tool package's manifest URL (feature flags).
  std::function<std::string()> manifestUrl;
  // Downloads and unpacks the package into the folder.
  std::function<bool(const std::string& manifestUrl, const std::string& folder)> download;
  // The signed-in user's access token ("" when there is none).
  std::function<std::string()> accessToken;
  // The workflow manager's log-collection flag (set by the start; the page's
  // "postLCTWorkflowQuit" clears it).
  std::function<bool()> collecting;
  std::function<void(bool)> setCollecting;
  // Whether this process runs as root: the tool is then run as the console user.
  std::function<bool()> isRoot;
  // The console user (for the root case); empty: none.
  std::function<std::optional<zzplatform::UserInfo>()> consoleUser;
  // The console user's Library/Logs folder ("" when it cannot be found).
  std::function<std::string()> logsFolder;
  // On the caller's thread of startLctWorkflow.
  std::function<zzui::ViewMediatorBase*()> view;
  std::function<void(bool)> setCloseButtonEnabled;
  std::function<zzapp::IngestWrapper*()> ingest;
  // Seconds since the epoch; empty: the system clock.
  std::function<int64_t()> nowSeconds;
  // How long the tool may take to end after SIGTERM before it is killed.
  std::chrono::milliseconds terminateGrace{3000};
};

class LogCollectorWorkflow : public zzapp::LctWorkflowHandler {
 public:
  explicit LogCollectorWorkflow(LogCollectorDeps deps);
  ~LogCollectorWorkflow() override;

  void startLctWorkflow(const std::string& errorCodeText) override;

  // The text of <logs> for the token file at tokenPath ("" when it cannot be
  // built).
  static std::string buildConfigXml(const std::string& tokenPath);
  // The archive the tool left for process pid (empty: unknown) among the
  // names listed below Library/Logs/LCT; kLctOk with the name, else kLctNoArchive.
  static int findUploadedArchive(const std::vector<std::string>& entries, const std::string& pid,
                                 std::string& name);

  // The tool's process id, "" until it runs (for tests and the report).
  std::string lctProcessId() const;

 private:
  void collect();
  int downloadTool(std::string& executable);
  int createConfigFiles(std::string& tokenPath, std::string& configPath);
  int launchTool(const std::string& executable, const std::string& configPath,
                 const std::string& tokenPath);
  int uploadedArchive(std::string& name);
  void report(int code);
  void endTool();
  int64_t nowSeconds() const;

  LogCollectorDeps deps_;
  std::string errorCode_;
  int64_t startTime_ = 0;
  std::string workFolder_;
  std::string tokenPath_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  // The verified copy of the tool; kept while the tool runs.
  std::unique_ptr<zevozo::VerifiedComponentCopy> toolCopy_;

  mutable std::mutex processMutex_;  // pid_, exited_, lctProcessId_
  std::condition_variable processEnded_;
  pid_t pid_ = -1;
  bool exited_ = true;
  std::string lctProcessId_;

  zevozo::ThreadHelper collector_;  // joinable
};

}  // namespace zzanalytics
