/*
 * Downloads the log collector tool, checks its signature, runs it with a generated XML
 * configuration and reports the outcome as one ingest event. startLctWorkflow() prepares a fresh
 * work folder and starts collect(), which calls downloadTool(), createConfigFiles() and
 * launchTool() in turn, stops at the first failure and gives the code to report(). On success
 * report() finds the archive's name by the tool's process id. processMutex_ guards pid_, exited_
 * and lctProcessId_, through which the destructor can end a tool that the worker thread is waiting
 * for.
 */
#include "analytics/LogCollectorWorkflow.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/VerifiedComponentCopy.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/FdIo.h"
#include "platform/ProcessSpawner.h"

namespace zzanalytics {

namespace {
constexpr const char* kLogCollectorWorkflowComponent = "LctWorkflowHandler";
constexpr const char* kLctArchivePrefix = "ZaruzLogs";

// Appends one "log" element: its id, the given text children, then a "folder" child with the
// getfull flag. Stops with false at the first failed step, which leaves a partial element behind,
// so the caller has to give up the whole document. out is set on success alone.
bool LctAddLog(zevozo::XMLParser& xml, zevozo::CDNode root, const char* id,
               const std::vector<std::pair<const char*, const char*>>& texts, bool getFull,
               zevozo::CDNode* out = nullptr) {
  zevozo::CDNode log = nullptr;
  if (!xml.createAndGetChildNodeWithNameAndValue("log", "", root, log) ||
      !xml.addAttributeToNode(log, "id", id)) {
    return false;
  }
  for (const auto& [name, text] : texts) {
    if (!xml.createChildNodeWithNameAndValue(name, text, log)) return false;
  }
  zevozo::CDNode folder = nullptr;
  if (!xml.createAndGetChildNodeWithNameAndValue("folder", "", log, folder) ||
      !xml.addAttributeToNode(folder, "value", "TRUE") ||
      !xml.addAttributeToNode(folder, "getfull", getFull ? "TRUE" : "FALSE")) {
    return false;
  }
  if (out) *out = log;
  return true;
}

// Builds the configuration document into xml.
bool LctBuildConfig(zevozo::XMLParser& xml, const std::string& tokenPath) {
  if (!xml.initWithXMLString("<logs></logs>")) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside getLCTConfigXml, could not make root node with initWithString");
    return false;
  }
  zevozo::CDNode root = nullptr;
  if (!xml.getRootNode(root)) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside getLCTConfigXml, not able to retrieve rootnode");
    return false;
  }
  // This entry carries the path of the token file, not the token itself, so the token stays out of
  // the configuration text.
  zevozo::CDNode dov = nullptr;
  if (!xml.createAndGetChildNodeWithNameAndValue("log", "", root, dov) ||
      !xml.addAttributeToNode(dov, "id", "DOV") ||
      !xml.addAttributeToNode(dov, "value", tokenPath)) {
    return false;
  }
  zevozo::CDNode clientLog = nullptr;
  zevozo::CDNode restrictFiles = nullptr;
  zevozo::CDNode names = nullptr;
  zevozo::CDNode name = nullptr;
  // The order within this && chain matters: the third LctAddLog() fills clientLog, and each later
  // node is the parent of the next one (restrictFiles, then names, then name). A failure ends the
  // chain before a null parent can be used.
  return LctAddLog(xml, root, "Zadarizizo",
                   {{"root_path", "userLogs"},
                    {"extended_path", "Zadarizizo/"},
                    {"destination_folder", "LogCollectorPath_userTemp"}},
                   true) &&
         LctAddLog(xml, root, "Zadarizizo",
                   {{"root_path", "LibraryLogs"},
                    {"extended_path", "Zadarizizo/"},
                    {"destination_folder", "LogCollectorPath_systemTemp"}},
                   true) &&
         LctAddLog(xml, root, "RuvodiClient.log",
                   {{"root_path", "userLogs"}, {"destination_folder", "LogCollectorPath_userTemp"}},
                   false, &clientLog) &&
         xml.createAndGetChildNodeWithNameAndValue("restrictFiles", "", clientLog, restrictFiles) &&
         xml.addAttributeToNode(restrictFiles, "value", "FALSE") &&
         xml.createAndGetChildNodeWithNameAndValue("restrictFileNames", "", restrictFiles, names) &&
         xml.createAndGetChildNodeWithNameAndValue("restrictFileName", "", names, name) &&
         xml.addAttributeToNode(name, "value", "Ruvodi") &&
         LctAddLog(xml, root, "RuvodiClientFolder",
                   {{"root_path", "userLogs"},
                    {"extended_path", "Ruvodi"},
                    {"destination_folder", "LogCollectorPath_userTemp/Ruvodi/"}},
                   true);
}

// Whether `name` holds `pid` as a whole number (not inside a longer one), so
// that an older archive of process 123 is not taken for process 12's.
bool LctNameHoldsPid(const std::string& name, const std::string& pid) {
  // Tries every occurrence, since an early one may sit inside a longer number. In
  // "ZaruzLogs_112_12" with pid "12" the match at 11 follows a digit and is passed over; the one
  // at 14 has "_" before it and the end of the name after it, so the result is true.
  for (size_t at = name.find(pid); at != std::string::npos; at = name.find(pid, at + 1)) {
    const bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]));
    const size_t end = at + pid.size();
    const bool digitAfter =
        end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]));
    if (!digitBefore && !digitAfter) return true;
  }
  return false;
}

}  // namespace

LogCollectorWorkflow::LogCollectorWorkflow(LogCollectorDeps deps) : deps_(std::move(deps)) {}

LogCollectorWorkflow::~LogCollectorWorkflow() {
  // Set before endTool() takes processMutex_. launchTool() tests the flag under that mutex, so
  // either it sees the flag and starts nothing, or the tool's pid is already stored and endTool()
  // can signal it.
  stopping_.store(true);
  endTool();
  // Comes after endTool() because the worker sits in launchTool() until the tool exits; joining
  // first would wait for the tool's own end.
  if (collector_.hasThread()) collector_.joinThread();
  if (!tokenPath_.empty()) ::unlink(tokenPath_.c_str());
}

int64_t LogCollectorWorkflow::nowSeconds() const {
  return deps_.nowSeconds ? deps_.nowSeconds() : static_cast<int64_t>(std::time(nullptr));
}

std::string LogCollectorWorkflow::lctProcessId() const {
  // The worker thread writes the id during a launch, so it is copied out under the lock.
  std::lock_guard<std::mutex> lock(processMutex_);
  return lctProcessId_;
}

void LogCollectorWorkflow::startLctWorkflow(const std::string& errorCodeText) {
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
         "Inside startLctWorkflow, LCT workflow started.");
  if (collector_.hasThread()) {
    if (running_.load()) {
      AppLog(zevozo::kLogWarn, kLogCollectorWorkflowComponent,
             "Inside startLctWorkflow, a collection is running already.");
      return;
    }
    // The earlier collection is over, but its thread object must be joined before a new thread is
    // created and before the members that thread used are set again.
    collector_.joinThread();
  }
  if (deps_.setCollecting) deps_.setCollecting(true);
  errorCode_ = errorCodeText;
  finished_.store(false);
  {
    std::lock_guard<std::mutex> lock(processMutex_);
    // A stale id would make the archive search match the file of an earlier run.
    lctProcessId_.clear();
  }
  const std::string temp = deps_.tempFolder ? deps_.tempFolder() : std::string();
  workFolder_ = temp.empty() ? std::string() : temp + "/LCT";
  std::error_code ec;
  // The error is ignored on purpose of the next step: if something is left at this path, mkdir()
  // fails with EEXIST and the run ends there, so an old folder is not reused.
  if (!workFolder_.empty()) std::filesystem::remove_all(workFolder_, ec);
  // Selects the folder mode below. chmod() follows mkdir() because the umask trims the mode given
  // to mkdir(): with umask 077, 0755 would become 0700 and the console user could not enter.
  const bool root = deps_.isRoot && deps_.isRoot();
  // A root run's tool (the console user's) reads the configuration here but
  // may not change anything.
  if (workFolder_.empty() || ::mkdir(workFolder_.c_str(), root ? 0755 : 0700) != 0 ||
      ::chmod(workFolder_.c_str(), root ? 0755 : 0700) != 0) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside startLctWorkflow, could not create the LCT folder.");
    // report() subtracts startTime_, so it has to be set on this early exit as well.
    startTime_ = nowSeconds();
    report(kLctWorkFolderFailed);
    return;
  }
  if (deps_.setCloseButtonEnabled) deps_.setCloseButtonEnabled(true);
  if (zzui::ViewMediatorBase* view = deps_.view ? deps_.view() : nullptr)
    view->sendToView("showLCTProgress", "");
  startTime_ = nowSeconds();
  // Set before the thread exists, so a second start cannot find a thread and take it for a
  // finished one.
  running_.store(true);
  if (!collector_.createThread(
          [](void* self) { static_cast<LogCollectorWorkflow*>(self)->collect(); }, this)) {
    AppLog(zevozo::kLogWarn, kLogCollectorWorkflowComponent,
           "Inside startLctWorkflow, failed to create a new Lct thread.");
    // Without a thread the collection runs on the caller's, and this call returns after the tool
    // has ended and the result is reported.
    collect();
  }
}

void LogCollectorWorkflow::collect() {
  std::string executable;
  int code = downloadTool(executable);
  if (code == kLctOk) {
    AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
           "Inside downloadLCTandCollectLogs, LCT downloaded.");
    std::string configPath;
    // Passes the member tokenPath_ as the output, so the destructor knows which token file to
    // remove.
    code = createConfigFiles(tokenPath_, configPath);
    if (code == kLctOk) code = launchTool(executable, configPath, tokenPath_);
  }
  // Runs for failures as well as success, so each collection that gets here ends in a report.
  report(code);
  // The copy is given up after launchTool() has returned, because the running executable lies
  // inside it. running_ is cleared last: until then a new start is turned away.
  toolCopy_.reset();
  running_.store(false);
}

int LogCollectorWorkflow::downloadTool(std::string& executable) {
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent, "Inside downloadLCT, downloading LCT");
  const std::string url = deps_.manifestUrl ? deps_.manifestUrl() : std::string();
  // A missing download callback counts as a failed download, and a shutdown that has already begun
  // skips the download.
  if (stopping_.load() || !deps_.download || !deps_.download(url, workFolder_)) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside downloadLCT, LCT download fails");
    return kLctDownloadFailed;
  }
  const std::string downloaded = workFolder_ + "/" + kLctToolExecutable;
  struct stat st {};
  // A folder under the executable's name counts as missing, just like no file at all.
  if (::stat(downloaded.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside downloadLCT, LCT binary not found at %s", downloaded.c_str());
    return kLctExecutableMissing;
  }
  // The bundle as a whole is checked on a private copy, and that copy runs:
  // nothing can change the bytes between the check and the start.
  toolCopy_ = std::make_unique<zevozo::VerifiedComponentCopy>();
  const int status = toolCopy_->init(workFolder_ + "/" + kLctToolBundle, workFolder_);
  if (status == zevozo::kVerifiedCopyNotMaker) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside downloadLCT, LCT validation failed, certificate didnt match to Zaruz "
           "certificate! CANameChain: %s",
           toolCopy_->caNameChain().c_str());
    return kLctNotMaker;
  }
  // Other failures than a foreign signer end here with their own code, so the report tells a wrong
  // certificate from a signature that could not be read.
  if (status != zevozo::kVerifiedCopyOk) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside downloadLCT, could not get the CANameChain of the LCT %s", downloaded.c_str());
    return kLctSignatureFailed;
  }
  if (deps_.isRoot && deps_.isRoot()) {
    // The console user runs the copy: it may enter the copy's folder, which
    // stays root's.
    const std::string copyFolder = std::filesystem::path(toolCopy_->path()).parent_path();
    ::chmod(copyFolder.c_str(), 0755);
  }
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
         "Inside downloadLCT, LCT validation successful");
  // The path leads into the checked copy, not into the downloaded bundle in workFolder_. It is set
  // on success alone.
  executable = toolCopy_->path() + "/Contents/MacOS/Log Collector tool";
  return kLctOk;
}

int LogCollectorWorkflow::createConfigFiles(std::string& tokenPath, std::string& configPath) {
  tokenPath = workFolder_ + "/" + kLctTokenFile;
  const bool root = deps_.isRoot && deps_.isRoot();
  std::optional<zzplatform::UserInfo> user;
  // Looked up in root runs only; otherwise user stays empty and the token file keeps the owner it
  // was created with.
  if (root && deps_.consoleUser) user = deps_.consoleUser();
  const std::string token = deps_.accessToken ? deps_.accessToken() : std::string();
  // O_EXCL makes the open fail if the name already exists, a symlink included, so the token goes
  // into a file created by this call, with mode 0600 from the start.
  int fd = ::open(tokenPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && zzplatform::WriteAllToFd(fd, token);
  // The tool runs as the console user in a root run: the token is that user's.
  if (written && user) written = ::fchown(fd, user->uid, user->gid) == 0;
  // A write error may show up as late as close(), so a failed close counts as a failed write.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    // A valid fd means this call created the file, so a partial token is removed; a file that made
    // the open fail is left alone.
    if (fd >= 0) ::unlink(tokenPath.c_str());
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside createLCTConfigFile, could not make DovToken file");
    return kLctTokenFailed;
  }
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
         "Inside createLCTConfigFile, token file created");

  zevozo::XMLParser xml;
  if (!LctBuildConfig(xml, tokenPath)) return kLctConfigFailed;
  configPath = workFolder_ + "/" + kLctConfigFile;
  struct stat st {};
  // lstat() looks at the link itself, where stat() would follow it. A symlink is removed so that
  // the write does not land in its target; a missing file simply passes.
  if (::lstat(configPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::unlink(configPath.c_str()) != 0) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside createLCTConfigFile, could not delete symlink xml at path = %s",
           configPath.c_str());
    return kLctConfigFailed;
  }
  // The mode is set after the write: readable by others in a root run, since the tool then runs as
  // the console user, and private to the owner otherwise.
  if (!xml.writeToFile(configPath)) {
    AppLog(zevozo::kLogWarn, kLogCollectorWorkflowComponent,
           "Inside createLCTConfigFile, could not write xml at path = %s ", configPath.c_str());
    return kLctConfigFailed;
  }
  ::chmod(configPath.c_str(), root ? 0644 : 0600);
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
         "Inside createLCTConfigFile, configXml file created");
  return kLctOk;
}

// Gives the same document as createConfigFiles() but as text, without touching the disk. "" means
// that building or serializing it failed.
std::string LogCollectorWorkflow::buildConfigXml(const std::string& tokenPath) {
  zevozo::XMLParser xml;
  std::string out;
  if (!LctBuildConfig(xml, tokenPath) || !xml.getXMLString(out)) return "";
  return out;
}

int LogCollectorWorkflow::launchTool(const std::string& executable, const std::string& configPath,
                                     const std::string& tokenPath) {
  if (executable.empty()) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside launchLCTBinary, LctBinary path invalid");
    return kLctExecutableMissing;
  }
  if (configPath.empty()) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside launchLCTBinary, lctConfigXml  path invalid");
    return kLctConfigFailed;
  }
  zzplatform::SpawnRequest request;
  request.path = executable;
  // The first argument repeats the program path, as is the custom for argv[0]. The tool learns of
  // the token through the configuration file, so the token does not appear among the arguments.
  request.argv = {executable, "sourceApp=ZAZ", "hostName=BFDI", "configFile=" + configPath};
  request.forUser = true;
  std::optional<zzplatform::UserInfo> user;
  if (deps_.isRoot && deps_.isRoot()) {
    if (deps_.consoleUser) user = deps_.consoleUser();
    // A root run without a console user fails here instead of starting the tool as root.
    if (!user) {
      AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
             "Inside launchLCTBinary, launch failed %d", zzplatform::kSpawnBadRequest);
      return kLctLaunchFailed;
    }
    // Points into the local user, which therefore has to stay alive until SpawnProgram() has
    // returned.
    request.runAs = &*user;
  }
  zzplatform::SpawnResult result;
  pid_t pid = -1;
  {
    // One lock covers the stop check, the spawn and the storing of the pid. Were it released in
    // between, the destructor could find no pid to signal and then wait in its join for a tool
    // started just afterwards.
    std::lock_guard<std::mutex> lock(processMutex_);
    if (stopping_.load()) return kLctUserLeft;
    const int status = zzplatform::SpawnProgram(request, &result);
    if (status != zzplatform::kSpawnOk) {
      AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
             "Inside launchLCTBinary, launch failed %d", status);
      ::unlink(tokenPath.c_str());
      return kLctLaunchFailed;
    }
    pid = result.pid;
    pid_ = pid;
    exited_ = false;
    // Kept after the tool ends, unlike pid_, because report() needs it to find the archive.
    lctProcessId_ = std::to_string(pid);
  }
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
         "Inside launchLCTBinary, LCT launched successfully");
  // Waits without reaping, so the pid stays the tool's while endTool may
  // still signal it; it is reaped under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int exitStatus = 0;
  {
    std::lock_guard<std::mutex> lock(processMutex_);
    int status = 0;
    pid_t reaped = -1;
    do {
      // The child has already exited by the time waitid() succeeds, so this returns at once and
      // the lock is held briefly.
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid) {
      // A normal exit gives the exit code and a death by signal the signal number: a tool ended by
      // SIGTERM yields 15, which collect() passes on to report() as the code.
      exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? WTERMSIG(status)
                                         : 0;
    } else {
      exitStatus = kLctLaunchFailed;
    }
    exited_ = true;
    // Once reaped, the pid may be given to another process, so it is cleared under the same lock
    // that endTool() holds when it sends a signal.
    pid_ = -1;
  }
  processEnded_.notify_all();
  // The token is needed only while the tool runs.
  ::unlink(tokenPath.c_str());
  return exitStatus;
}

void LogCollectorWorkflow::endTool() {
  std::unique_lock<std::mutex> lock(processMutex_);
  // Nothing to do before a launch or after the tool has been reaped.
  if (exited_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The wait releases the mutex, which lets launchTool() reap the tool and set exited_. On a
  // timeout the mutex is held again and the pid is not yet reaped, so SIGKILL can reach no other
  // process.
  if (!processEnded_.wait_for(lock, deps_.terminateGrace, [this] { return exited_; }) && pid_ > 0)
    ::kill(pid_, SIGKILL);
}

int LogCollectorWorkflow::findUploadedArchive(const std::vector<std::string>& entries,
                                              const std::string& pid, std::string& name) {
  if (pid.empty()) {
    // With no pid to tell archives apart, a single entry is the one case without doubt.
    if (entries.size() != 1) {
      AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
             "Inside getUploadedLogFileName, process ID unknown and Multiple Logs file present ");
      return kLctNoArchive;
    }
    const size_t at = entries[0].find(kLctArchivePrefix);
    if (at == std::string::npos) return kLctNoArchive;
    name = entries[0].substr(at);
    return kLctOk;
  }
  for (const std::string& entry : entries) {
    // Just the last path component is compared, so digits in a folder name cannot match the pid.
    const std::string last = std::filesystem::path(entry).filename().string();
    if (last.empty()) {
      AppLog(zevozo::kLogWarn, kLogCollectorWorkflowComponent,
             "Inside getUploadedLogFileName, not able to get Logs file name");
      continue;
    }
    if (!LctNameHoldsPid(last, pid)) continue;
    const size_t at = last.find(kLctArchivePrefix);
    if (at == std::string::npos) {
      AppLog(zevozo::kLogWarn, kLogCollectorWorkflowComponent,
             "Inside getUploadedLogFileName, ZaruzLogs prefix not present in log file name %s",
             last.c_str());
      continue;
    }
    // Drops what stands before the prefix: "Host_ZaruzLogs_12.zip" with pid "12" gives
    // "ZaruzLogs_12.zip". The first fitting entry wins.
    name = last.substr(at);
    return kLctOk;
  }
  return kLctNoArchive;
}

int LogCollectorWorkflow::uploadedArchive(std::string& name) {
  const std::string logs = deps_.logsFolder ? deps_.logsFolder() : std::string();
  const std::string folder = logs.empty() ? std::string() : logs + "/LCT";
  std::vector<std::string> entries;
  std::error_code ec;
  // The error_code form reports a missing or unreadable folder through ec instead of throwing.
  std::filesystem::recursive_directory_iterator it(folder, ec);
  if (folder.empty() || ec) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside getUploadedLogFileName, not able to get Logs file Dir");
    return kLctNoArchive;
  }
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // An error midway ends the walk, but the entries found so far are still searched.
    if (ec) break;
    entries.push_back(it->path().string());
  }
  if (entries.empty()) {
    AppLog(zevozo::kLogError, kLogCollectorWorkflowComponent,
           "Inside getUploadedLogFileName, no Logs file preset in Dir %s", folder.c_str());
    return kLctNoArchive;
  }
  return findUploadedArchive(entries, lctProcessId(), name);
}

// Ends a collection, on the worker thread or on the caller's. The collecting flag is read now, not
// at the start, so a user who left in the meantime gets no completion message and the event
// carries kLctUserLeft.
void LogCollectorWorkflow::report(int code) {
  zzapp::ParamMap params{{"event.error_code", errorCode_},
                         {"event.count", std::to_string(nowSeconds() - startTime_)}};
  std::string archive;
  if (deps_.collecting && deps_.collecting()) {
    finished_.store(true);
    if (zzui::ViewMediatorBase* view = deps_.view ? deps_.view() : nullptr)
      view->sendToView("showLCTComplete", "");
    // The archive is looked up after a successful run alone. If it is not found, the lookup's code
    // replaces the success, and the event becomes an error with that sub-code.
    if (code == kLctOk) code = uploadedArchive(archive);
    if (code != kLctOk) params["dud.sub_error_code"] = std::to_string(code);
  } else {
    params["dud.sub_error_code"] = std::to_string(kLctUserLeft);
  }
  AppLog(zevozo::kLogInfo, kLogCollectorWorkflowComponent,
         "Inside performPostLCtWorkflowActions, result %d", code);
  if (zzapp::IngestWrapper* ingest = deps_.ingest ? deps_.ingest() : nullptr)
    ingest->sendEvent("", "Log Collection", code != kLctOk ? "error" : "success", "log", archive,
                      params);
}

}  // namespace zzanalytics
