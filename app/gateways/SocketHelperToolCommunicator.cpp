/*
 * Starts a program as root for a parent process by asking a root daemon over a local socket, with
 * pkexec as the second road. launchElevatedChild first has blessHelper make sure that the daemon
 * answers, then builds an action XML, sends it as one frame, reads one frame back and acts on the
 * result named in it. In a root process blessHelper can also install the daemon: checked binary,
 * configuration, systemd units, polkit policy, and last the systemctl calls that start its socket.
 * Exchanges run one at a time under helperLock_, and socketPath gives the client and the installed
 * socket unit the same address.
 */
#include "app/gateways/SocketHelperToolCommunicator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/config/InstallMode.h"
#include "app/gateways/ElevatedChildProxy.h"
#include "app/ports/MessageGatewayPort.h"
#include "core/FileUtils.h"
#include "core/StringUtils.h"
#include "core/VerifiedComponentCopy.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperToolSocket.h"
#include "platform/OwnedPath.h"
#include "platform/ProcessSpawner.h"
#include "platform/RootPrefix.h"
#include "platform/ToolRunner.h"
#include "app/FolderPaths.h"

namespace zzapp {

namespace {

const char* const kSocketHelperToolCommunicatorComponent = "HelperToolCommunicator";
const char* const kGatewayComponent = "MessageGatewayMac";
// Preset as the answer before an exchange, so a caller finds well-formed XML with a result even
// when no reply came. launchElevatedChild then reads "Fail" from it, which is neither of the two
// refusals, and goes on to pkexec.
const char* const kFailAnswer = "<output><result>Fail</result></output>";
// Put before the XML in log lines only; the request that is sent does not contain it.
const char* const kZeroWidthSpace = "\xE2\x80\x8B";
// The pause comes before each attempt but the first, so six attempts sleep 5 x 100 = 500 ms in
// total, besides the time the attempts themselves take.
const int kBlessAttempts = 6;
const int kBlessPauseMs = 100;
// Serves the log line for a "NotAuthorized" reply; no decision depends on it.
const int kAuthorizationDenied = -60005;
// The daemon serves at most 64 connections at once (its default); these leave
// room for those, for the pkcheck each one runs and for the installers it
// starts (which share the service's limits), and keep a flood of callers
// from taking the machine's descriptors and tasks.
const char* const kHelperServiceLimits = "LimitNOFILE=8192\nTasksMax=1024\n";

// Appends one element called `name` with a source and a destination child. On false a half-built
// element may stay in the tree, so the caller has to drop the whole document, as buildActionXml
// does.
bool addPair(zevozo::XMLParser& parser, zevozo::CDNode parent, const char* name,
             const FileDependency& dependency) {
  zevozo::CDNode node = nullptr;
  return parser.createAndGetChildNodeWithNameAndValue(name, "", parent, node) &&
         parser.createChildNodeWithNameAndValue("source", dependency.first, node) &&
         parser.createChildNodeWithNameAndValue("destination", dependency.second, node);
}

// This process's executable, or the setting that stands for it.
std::string ownExecutable(const std::string& setting) {
  if (!setting.empty()) return setting;
  char resolved[4096];
  // readlink writes no terminating zero, so the string is built from the returned count. A failure
  // gives an empty string, which launchWithPkexec turns into kSpawnBadRequest instead of starting
  // pkexec without a program.
  const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  return n > 0 ? std::string(resolved, static_cast<size_t>(n)) : std::string();
}

std::string helperFolder() { return zzplatform::UnderRoot("/Library/PrivilegedHelperTools"); }

// What the daemon's configuration takes from this root process: the service
// addresses (ZADARIZIZO_<service>_URL[_<environment>]) and the root prefix the
// daemon is installed under. Never the trust, maker-name or tool settings: one
// present once would apply to every later elevated child.
bool isDaemonSetting(const std::string& entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string::npos || entry.rfind("ZADARIZIZO_", 0) != 0) return false;
  const std::string name = entry.substr(0, eq);
  if (name == "ZADARIZIZO_ROOT") return true;
  // The last "_URL" counts, and a service name must stand before it. ZADARIZIZO_A_URL passes with
  // nothing left over, ZADARIZIZO_A_URL_TEST with "_TEST" left; ZADARIZIZO_A_URLS fails on the
  // "S". In ZADARIZIZO_URL the match is at 10, the length of the prefix word, so it fails for want
  // of a service.
  const size_t url = name.rfind("_URL");
  if (url == std::string::npos || url <= std::strlen("ZADARIZIZO")) return false;
  const std::string rest = name.substr(url + 4);
  return rest.empty() || rest.front() == '_';
}

// The proxy an administrator gave every elevated child: env= lines of the
// configuration a reinstall replaces. Root's own setting, so it is kept.
bool isProxySetting(const std::string& entry) {
  // An entry without '=' is compared whole, as substr takes npos for "to the end". Names match in
  // all lower or all upper case: HTTP_PROXY is kept, Http_Proxy is not.
  const std::string name = entry.substr(0, entry.find('='));
  for (const char* proxy : {"http_proxy", "https_proxy", "no_proxy"}) {
    if (name == proxy || name == zevozo::StringUtils::toUpper(proxy)) return true;
  }
  return false;
}

// The kept lines of the configuration at `path`: only from a file the daemon
// itself would load (root's, that only root can write).
std::string keptProxyLines(const std::string& path) {
  // No earlier file is the normal first install and passes silently. Any other load failure costs
  // the old proxy lines and a warning, but does not stop the installation.
  zzplatform::HelperDaemonSettings old;
  std::string error;
  const int status = zzplatform::LoadHelperDaemonSettings(path, &old, &error);
  if (status == ENOENT) return "";
  if (status != 0) {
    AppLog(zevozo::kLogWarn, kSocketHelperToolCommunicatorComponent,
           "Inside blessHelper | The proxy of the earlier configuration is not kept: %s",
           error.c_str());
    return "";
  }
  std::string lines;
  for (const auto& entry : old.environment) {
    if (isProxySetting(entry)) lines += "env=" + entry + "\n";
  }
  return lines;
}

// Writes a root-owned file that nobody else may change, readable at no moment
// by more than `mode` allows (the daemon's configuration holds root's proxy
// credentials): a new file beside it, root's and of `mode` before a byte is in
// it, written, flushed and renamed over the old one. The old file is never
// written in place, so a wider mode it has (an earlier version wrote 0644)
// never covers the new text.
bool writeRootFile(const std::string& path, const std::string& text, mode_t mode) {
  // The path must have a slash and a name after it: "/etc/a.conf" splits into "/etc" and "a.conf",
  // "/a.conf" into "/" and "a.conf", while "a.conf" and "/etc/" are refused.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  // The steps below work relative to this descriptor, so they stay in one folder even if its path
  // is changed meanwhile. O_NOFOLLOW refuses a folder whose last component is a symbolic link.
  zzplatform::FdGuard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string unique;
  if (dir.get() < 0 || !zevozo::StringUtils::generateUUIDString(unique)) return false;
  // The temporary file lies in the target's own folder because a rename replaces a file in one
  // step only within a file system. The unique part keeps leftovers and parallel writers from
  // colliding.
  const std::string temporary = "." + name + "." + unique;
  zzplatform::FdGuard file;
  if (zzplatform::CreateOwnedFile(dir.get(), temporary, nullptr, mode, file.out()) != 0)
    return false;
  // The order matters, and the first failure skips the rest. The data is flushed before the
  // rename, so that after a crash the final name does not stand for a file whose text never
  // reached the disk. The close is checked too, since it can still report a write error.
  bool ok = ::fchown(file.get(), 0, 0) == 0 && zzplatform::WriteAllToFd(file.get(), text) &&
            ::fsync(file.get()) == 0 && file.close() &&
            ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0;
  // Only the temporary file is removed; when the failure came before the rename, the old file is
  // still in place unchanged.
  if (!ok) {
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return false;
  }
  // The rename itself reaches the disk before the daemon is started on it.
  ::fsync(dir.get());
  return true;
}

}  // namespace

SocketHelperToolCommunicator::SocketHelperToolCommunicator(HelperToolSettings settings)
    : settings_(std::move(settings)) {}

// Used for connecting, for the check in isXPCSupported and for ListenStream in the installed unit.
// Keep it the single source of the address, or the daemon would listen where this client does not
// look.
std::string SocketHelperToolCommunicator::socketPath() const {
  return settings_.socketPath.empty() ? zzplatform::HelperToolSocketPath() : settings_.socketPath;
}

// --- The exchange ---------------------------------------------------------------

std::string SocketHelperToolCommunicator::buildActionXml(
    const std::string& path, const std::vector<std::string>& args, bool waitForFinish,
    const std::vector<FileDependency>& files, const std::vector<FileDependency>& folders) {
  // The tree is action with actionType and actionArgs; under actionArgs come cmdArgs, processPath,
  // waitForFinish and, when needed, dependencies. `xml` is filled at the very end, so each early
  // return gives an empty string and never a partial request.
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  zevozo::CDNode actionArgs = nullptr;
  zevozo::CDNode cmdArgs = nullptr;
  std::string xml;
  if (!parser.initWithXMLString("<action></action>") || !parser.getRootNode(root) ||
      !parser.createChildNodeWithNameAndValue("actionType", "createProcess", root) ||
      !parser.createAndGetChildNodeWithNameAndValue("actionArgs", "", root, actionArgs) ||
      !parser.createAndGetChildNodeWithNameAndValue("cmdArgs", "", actionArgs, cmdArgs)) {
    return xml;
  }
  for (const auto& arg : args) {
    // One cmdArg element per argument, in the given order: an argument with spaces stays one
    // argument and needs no quoting.
    if (!parser.createChildNodeWithNameAndValue("cmdArg", arg, cmdArgs)) return xml;
  }
  if (!parser.createChildNodeWithNameAndValue("processPath", path, actionArgs) ||
      !parser.createChildNodeWithNameAndValue("waitForFinish", waitForFinish ? "true" : "false",
                                              actionArgs)) {
    return xml;
  }
  // Without files and folders the dependencies element is left out altogether. Otherwise the
  // child's name, "file" or "folder", tells which list a pair came from.
  if (!files.empty() || !folders.empty()) {
    zevozo::CDNode dependencies = nullptr;
    if (!parser.createAndGetChildNodeWithNameAndValue("dependencies", "", actionArgs,
                                                      dependencies)) {
      return xml;
    }
    for (const auto& f : files) {
      if (!addPair(parser, dependencies, "file", f)) return xml;
    }
    for (const auto& f : folders) {
      if (!addPair(parser, dependencies, "folder", f)) return xml;
    }
  }
  parser.getXMLString(xml);
  return xml;
}

int SocketHelperToolCommunicator::launchProcessViaHelperTool(
    const std::string& path, const std::vector<std::string>& args, bool waitForFinish,
    std::string& answer, const std::vector<FileDependency>& files,
    const std::vector<FileDependency>& folders) {
  // Passes on both the status and the answer of sendMessageToHelperTool; the answer holds details
  // the status lacks, such as retCode. The whole request is logged at info level, arguments
  // included, so credentials must not be put among `args`.
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
         "Method Entry: launchProcessViaHelperTool path = %s", path.c_str());
  const std::string action = buildActionXml(path, args, waitForFinish, files, folders);
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
         "Inside launchProcessViaHelperTool | Action request passed to DERudodeZero: %s%s",
         kZeroWidthSpace, action.c_str());
  const int result = sendMessageToHelperTool(action, answer);
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
         "Inside launchProcessViaHelperTool | Status:%d & Response XML recevied from "
         "DERudodeZero: %s%s",
         result, kZeroWidthSpace, answer.c_str());
  return result;
}

int SocketHelperToolCommunicator::sendMessageToHelperTool(const std::string& actionXml,
                                                          std::string& answer) {
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
         "Method Entry: sendMessageToHelperTool inactionXML = %s with helper %s", actionXml.c_str(),
         zzplatform::kHelperToolLabel);
  // Held until the reply has been handled, not just for the write. A request that waits for its
  // program to finish therefore holds up the other threads' requests for as long. The mutex is not
  // recursive: code under it must not call this method again.
  std::lock_guard<std::mutex> lock(helperLock_);
  AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent, "Helper tool Lock acquired");
  // Failure is the starting point; the status turns to success at a single place below, after a
  // reply has been parsed and its result compared.
  int result = kHelperToolNoSuccess;
  answer = kFailAnswer;

  // The limit follows the request's own text, so callers that pass ready-made XML get the same
  // treatment as launchProcessViaHelperTool. With waitForFinish true, in any case, -1 replaces the
  // configured limit, which cannot know how long the started program runs. XML that does not parse
  // keeps the configured limit.
  int timeoutMs = settings_.exchangeTimeoutMs;
  {
    zevozo::XMLParser request;
    std::string wait;
    if (request.initWithXMLString(actionXml) &&
        request.stringValueForXQuery("/action/actionArgs/waitForFinish", wait) &&
        zevozo::StringUtils::toLower(wait) == "true") {
      AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent,
             "sendMessageToHelperTool: waitforfinish is true");
      timeoutMs = -1;
    }
  }

  // Each exchange has its own connection, closed by the guard on leaving the method, so a late
  // reply to a timed-out request cannot be taken for the next one's.
  zzplatform::FdGuard connection;
  const int connectError = zzplatform::ConnectHelperTool(socketPath(), connection.out());
  if (connectError != 0) {
    AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
           "sendMessageToHelperTool failed!");
    result = kHelperToolNoConnection;
  } else {
    int error = 0;
    // The reply is read only after a complete write; `status` and `error` then describe whichever
    // of the two steps failed, and the branches below serve both.
    int status = zzplatform::WriteHelperFrame(connection.get(), actionXml, &error);
    std::string reply;
    if (status == zzplatform::kHelperFrameOk) {
      status = zzplatform::ReadHelperFrame(connection.get(), &reply, timeoutMs, &error);
    }
    if (status == zzplatform::kHelperFrameTimedOut) {
      AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
             "sendMessageToHelperTool: Wait Timed Out");
      result = kHelperToolTimedOut;
    } else if (status != zzplatform::kHelperFrameOk) {
      AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
             "sendMessageToHelperTool ERROR %s:%d",
             status == zzplatform::kHelperFrameClosed ? "connection closed" : "connection failed",
             error);
      result = kHelperToolCallFailed;
    } else {
      // The reply reaches the caller whatever result it names. A reply with
      // "AuthorizationCancelled" thus returns kHelperToolNoSuccess together with the text that
      // launchElevatedChild needs to tell a refusal from a broken exchange.
      answer = reply;
      AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent,
             "sendMessageToHelperTool: Response %s!!", reply.c_str());
      zevozo::XMLParser output;
      std::string value;
      if (!output.initWithXMLString(reply)) {
        AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
               "sendMessageToHelperTool initWithXMLString failed for string %s", reply.c_str());
      } else if (output.stringValueForXQuery("/output/result", value) && value == "Success") {
        AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent,
               "sendMessageToHelperTool: Success!!");
        result = kHelperToolSuccess;
      }
    }
  }
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
         "Method Exit: sendMessageToHelperTool retCode = %d", result);
  return result;
}

// --- Blessing ---------------------------------------------------------------------

bool SocketHelperToolCommunicator::helperAnswers() const {
  // A bare connect is the whole test: no frame is sent. With systemd holding the socket it
  // succeeds as soon as the socket unit listens, even before the service has been started.
  zzplatform::FdGuard connection;
  return zzplatform::ConnectHelperTool(socketPath(), connection.out()) == 0;
}

bool SocketHelperToolCommunicator::isXPCSupported() {
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent, "Inside isXPCSupported");
  struct stat st {};
  // Either sign is enough. An existing socket may be served already; /run/systemd/system exists
  // when systemd is the running init, which the installation below needs for its units.
  const bool supported = ::stat(socketPath().c_str(), &st) == 0 ||
                         ::stat(zzplatform::UnderRoot("/run/systemd/system").c_str(), &st) == 0;
  if (supported) {
    AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent,
           "Inside isXPCSupported. XPC is supported on current OS.");
  } else {
    AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
           "Inside isXPCSupported. XPC is not supported on current OS.");
  }
  return supported;
}

bool SocketHelperToolCommunicator::installHelperDaemon() {
  // Needs root. A failed step returns false and leaves what was written so far; blessHelper's next
  // attempt starts again from the top and replaces those files. The units are started last, when
  // the binary, configuration and policy they rely on are in place.
  const std::string label = zzplatform::kHelperToolLabel;
  std::string source = settings_.helperSource;
  if (source.empty()) {
    const std::string exe = ownExecutable(settings_.ownExecutable);
    // <bundle>/Contents/MacOS/Install -> <bundle>/Contents/Library/LaunchServices/<label>
    std::string contents = exe;
    // The first call drops "Install", the second "MacOS", which leaves the bundle's Contents
    // folder.
    FileUtils::removeLastPathComponent(contents);
    FileUtils::removeLastPathComponent(contents);
    source = joined(joined(joined(contents, "Library"), "LaunchServices"), label);
  }
  const std::string folder = helperFolder();
  // The explicit chmod sets the mode also for a folder that already existed and whatever the
  // umask: others may enter it, and only its owner may write.
  if (!FileUtils::createDirectory(folder, false) || ::chmod(folder.c_str(), 0755) != 0) {
    AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
           "Inside blessHelper | Error: cannot make %s", folder.c_str());
    return false;
  }
  // Closed to other users, and used twice: for the verified copy here and, through the staging=
  // line below, by the daemon later. It therefore stays after the installation and may well exist
  // already.
  const std::string privateParent = joined(folder, label + ".staging");
  ::mkdir(privateParent.c_str(), 0700);
  zevozo::VerifiedComponentCopy verified;
  const int status = verified.init(source, privateParent);
  if (status != zevozo::kVerifiedCopyOk) {
    AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
           "Inside blessHelper | Error: the helper at %s is not verified (%d) %s", source.c_str(),
           status, verified.caNameChain().c_str());
    return false;
  }
  const std::string daemon = joined(folder, label);
  // Deleting first makes the copy a new file. A daemon that is still running keeps its old one,
  // whereas Linux refuses writes into a program being executed. The copy is taken from
  // verified.path(), not from `source`, so a change to `source` after the check does not get
  // installed.
  FileUtils::deleteFile(daemon);
  if (!FileUtils::copyFile(verified.path(), daemon, true) || ::chown(daemon.c_str(), 0, 0) != 0 ||
      ::chmod(daemon.c_str(), 0755) != 0) {
    AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
           "Inside blessHelper | Error: cannot install %s", daemon.c_str());
    return false;
  }

  // What the helper's programs may trust and where they work: this root
  // process's own settings, never a caller's.
  std::string config = "authorizer=polkit\n";
  // reBlessHelperToolUsingZOV builds this same path for the program it asks the daemon to run;
  // change both together.
  config += "utility=" +
            joined(joined(joined(specialFolder(SpecialFolder::kFamilyUtilities), "Utils"),
                          "Duzozuzadi Razivuved.app"),
                   "Contents/MacOS/Install") +
            "\n";
  config += "staging=" + privateParent + "\n";
  for (char** entry = environ; entry && *entry; ++entry) {
    if (isDaemonSetting(*entry)) config += "env=" + std::string(*entry) + "\n";
  }
  const std::string configPath = joined(folder, label + ".conf");
  // Must be read before writeRootFile replaces this very file, or the administrator's proxy would
  // be lost. The loop above does not pick up proxy variables, so they come from the old file
  // alone.
  config += keptProxyLines(configPath);
  const std::string units = zzplatform::UnderRoot("/etc/systemd/system");
  const std::string actions = zzplatform::UnderRoot("/usr/share/polkit-1/actions");
  // Mode 0666 lets every local user connect; who may have a program started is left to the
  // authorizer named in the configuration. With Accept=no one service takes the listening socket
  // and handles all connections, instead of one instance for each.
  const std::string socketUnit =
      "[Unit]\nDescription=Installer privileged helper socket\n\n[Socket]\nListenStream=" +
      socketPath() + "\nSocketMode=0666\nAccept=no\n\n[Install]\nWantedBy=sockets.target\n";
  // The quotes keep a path with spaces in one piece. The unit has no Install section because it is
  // not enabled itself: systemd starts it when the first connection reaches the socket.
  const std::string serviceUnit = "[Unit]\nDescription=Installer privileged helper\n\n"
                                  "[Service]\nExecStart=\"" + daemon + "\" \"--config=" +
                                  configPath + "\"\n" + kHelperServiceLimits;
  // Root's alone: its env= lines may carry root's proxy credentials.
  if (!writeRootFile(configPath, config, 0600) || !FileUtils::createDirectory(units, false) ||
      !writeRootFile(joined(units, label + ".socket"), socketUnit, 0644) ||
      !writeRootFile(joined(units, label + ".service"), serviceUnit, 0644) ||
      !FileUtils::createDirectory(actions, false) ||
      !writeRootFile(joined(actions, label + ".policy"), zzplatform::HelperPolkitPolicy(), 0644)) {
    AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
           "Inside blessHelper | Error: cannot write the helper's configuration");
    return false;
  }
  const std::string systemctl = zzplatform::ToolPath("systemctl", "/usr/bin/systemctl");
  // The reload comes first, since systemd works from the unit files it has already read. "enable"
  // brings the socket back at each boot and "--now" starts it at once. A command that runs but
  // exits with a non-zero status counts as failed too.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{systemctl, "daemon-reload"},
        std::vector<std::string>{systemctl, "enable", "--now", label + ".socket"}}) {
    zzplatform::ToolResult result;
    if (zzplatform::RunTool(command, &result, 60000) != zzplatform::kToolRunOk ||
        result.exitStatus != 0) {
      AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
             "Inside blessHelper | Error: %s %s failed: %s", systemctl.c_str(), command[1].c_str(),
             result.errors.c_str());
      return false;
    }
  }
  return true;
}

bool SocketHelperToolCommunicator::blessHelper() {
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent, "Inside blessHelper");
  if (!isXPCSupported()) return false;
  // Without a facts callback the process counts as not root, so nothing is installed.
  const bool root = settings_.facts && settings_.facts().isRoot;
  for (int attempt = 0; attempt < kBlessAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kBlessPauseMs));
    // The probe comes first, so a daemon that answers is not reinstalled. A process that is not
    // root can only probe again, which gives a socket about to appear half a second. For root, a
    // completed installation counts as success without another probe.
    if (helperAnswers() || (root && installHelperDaemon())) {
      AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
             "Inside blessHelper | SMJobBlessHelper blessed successfully");
      return true;
    }
  }
  AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
         "Inside blessHelper | Error in blessing SMJobBlessHelper");
  if (!root)
    AppLog(zevozo::kLogError, kSocketHelperToolCommunicatorComponent,
           "Inside blessHelper | Error: %s", "not running as root");
  return false;
}

bool SocketHelperToolCommunicator::blessHelperTool() {
  if (!blessHelper()) {
    AppLog(zevozo::kLogError, kGatewayComponent, "Failed to bless helper tool.");
    return false;
  }
  return true;
}

int SocketHelperToolCommunicator::reBlessHelperToolUsingZOV() {
  AppLog(zevozo::kLogInfo, kSocketHelperToolCommunicatorComponent,
         "Inside reBlessHelperToolUsingZOV");
  // Asks the daemon already in place to run the utility as root in its blessHelper mode, without
  // waiting for it to finish. kReBlessDone means that the request was made; how it went is found
  // only in the log.
  if (!isXPCSupported()) return kReBlessNotSupported;
  const std::string path =
      joined(joined(joined(specialFolder(SpecialFolder::kFamilyUtilities), "Utils"),
                    "Duzozuzadi Razivuved.app"),
             "Contents/MacOS/Install");
  if (!path.empty()) {
    AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent,
           "Inside reBlessHelperToolUsingZOV. Launching executable from path: %s", path.c_str());
    std::string answer;
    launchProcessViaHelperTool(path, {"--mode=blessHelper"}, false, answer);
    AppLog(zevozo::kLogTrace, kSocketHelperToolCommunicatorComponent,
           "Inside reBlessHelperToolUsingZOV. Response XML: %s", answer.c_str());
  }
  return kReBlessDone;
}

// --- The elevated child ----------------------------------------------------------------

std::vector<std::string> SocketHelperToolCommunicator::childArguments(const std::string& pipeName) {
  // Both roads to root use this list. With pipe "p1", locale "en_US" and process 4242 it starts
  // --pipename=p1, --locale=en_US, --pid=4242; the pid is this process's, not the child's.
  const ElevationFacts facts = settings_.facts ? settings_.facts() : ElevationFacts();
  std::vector<std::string> args = {"--pipename=" + pipeName, "--locale=" + facts.locale,
                                   "--pid=" + std::to_string(::getpid())};
  // The separate flag tells an empty option from an absent one: set but empty, it is still passed
  // as "--test=".
  if (facts.hasTestOption) args.push_back("--test=" + facts.testOption);
  // Root's child sees neither this user's desktop nor environment: it gets
  // the proxy this process uses, through the daemon and pkexec alike.
  for (auto& arg : ElevatedChildProxyArguments(facts.proxy)) args.push_back(std::move(arg));
  return args;
}

bool SocketHelperToolCommunicator::launchWithPkexec(const std::vector<std::string>& args) {
  AppLog(zevozo::kLogInfo, kGatewayComponent, "In elevateAndLaunchProcessFallback now");
  const std::string pkexec = settings_.pkexecPath.empty()
                                 ? zzplatform::ToolPath("pkexec", "/usr/bin/pkexec")
                                 : settings_.pkexecPath;
  const std::string exe = ownExecutable(settings_.ownExecutable);
  zzplatform::SpawnRequest request;
  request.path = pkexec;
  // pkexec appears as its own argv[0]; the next entry is the program it runs as root, and what
  // follows are that program's arguments.
  request.argv = {pkexec, exe};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.detach = true;
  zzplatform::SpawnResult spawned;
  const int status = exe.empty() ? zzplatform::kSpawnBadRequest
                                 : zzplatform::SpawnProgram(request, &spawned);
  // True means that pkexec was started, not that the user agreed. `spawned` is not read, and the
  // gateway is told of no child process on this road.
  if (status == zzplatform::kSpawnOk) {
    AppLog(zevozo::kLogInfo, kGatewayComponent, "AuthorizationExecuteWithPrivileges succeeded.");
    return true;
  }
  AppLog(zevozo::kLogError, kGatewayComponent,
         "AuthorizationExecuteWithPrivileges failed with status: %d", status);
  return false;
}

bool SocketHelperToolCommunicator::launchElevatedChild(MessageGateway& gateway) {
  // False comes from a refusal by the user or the authorizer, or from a pkexec that did not start.
  // Every other trouble with the daemon leads to pkexec, with the same arguments.
  const ElevationFacts facts = settings_.facts ? settings_.facts() : ElevationFacts();
  const std::vector<std::string> args = childArguments(gateway.getPipeName());
  const std::string exe = ownExecutable(settings_.ownExecutable);

  if (!blessHelper()) {
    AppLog(zevozo::kLogError, kGatewayComponent, "Failed to bless helper tool.");
    return launchWithPkexec(args);
  }
  std::vector<FileDependency> files;
  if (facts.installMode == kInstallModeEsd) {
    std::string folder = settings_.bundleFolder.empty()
                             ? specialFolder(SpecialFolder::kRunningBundleFolder)
                             : settings_.bundleFolder;
    const std::string library = joined(joined(folder, "resources"), "ZaruzREZ.dylib");
    // The pair is source and destination: for the folder /a/b the daemon is given
    // /a/b/resources/ZaruzREZ.dylib with the destination "resources".
    files.emplace_back(library, "resources");
    AppLog(zevozo::kLogInfo, kGatewayComponent,
           "ESD mode: passing REZ path to copy to resources %s", library.c_str());
  }
  std::string answer;
  // The child is not waited for, so the configured exchange limit applies to this reply.
  const int result = launchProcessViaHelperTool(exe, args, false, answer, files);
  zevozo::XMLParser output;
  std::string value;
  const bool parsed = output.initWithXMLString(answer) &&
                      output.nodeExistsXQuery("/output/result") &&
                      output.stringValueForXQuery("/output/result", value);
  // The helper asked the user and was told no: no second prompt.
  if (parsed && value == "AuthorizationCancelled") {
    AppLog(zevozo::kLogError, kGatewayComponent, "Authorization cancelled by user");
    return false;
  }
  // Both refusals must be checked before `result`: sendMessageToHelperTool reports them as
  // kHelperToolNoSuccess, and the test below would send them on to pkexec and a second prompt.
  if (parsed && value == "NotAuthorized") {
    AppLog(zevozo::kLogError, kGatewayComponent, "Unable to create authorization (%d)",
           kAuthorizationDenied);
    return false;
  }
  // Reached when there was no connection, a timeout, a broken exchange or a reply with another
  // result, such as the preset "Fail".
  if (result != kHelperToolSuccess) {
    AppLog(zevozo::kLogError, kGatewayComponent,
           "Failure returned by launchElevatedProcessViaHelperTool. Status: %d", result);
    return launchWithPkexec(args);
  }
  if (!parsed) {
    AppLog(zevozo::kLogError, kGatewayComponent,
           "Failed to initialize the XML returned by DERudodeZero.");
    return launchWithPkexec(args);
  }
  std::string retCode;
  if (zevozo::StringUtils::toLower(value) == "success" &&
      output.nodeExistsXQuery("/output/retCode") &&
      output.stringValueForXQuery("/output/retCode", retCode)) {
    AppLog(zevozo::kLogInfo, kGatewayComponent, "Launch process was successful with retCode %s",
           retCode.c_str());
    // The daemon's answer names the child's process: a child that ends
    // before it opens its end of the channel is not waited for.
    int pid = 0;
    // The whole text must be one positive number: "4242" is taken; "4242x" stops early, an empty
    // text or one too large for int gives an error, and "0" or "-1" fail the last test. In those
    // cases the gateway just learns no process, and the launch still counts as successful.
    const auto [end, error] = std::from_chars(retCode.data(), retCode.data() + retCode.size(), pid);
    if (error == std::errc() && end == retCode.data() + retCode.size() && pid > 0) {
      gateway.setChildProcess(static_cast<pid_t>(pid));
    }
    return true;
  }
  // A reply of "Success" without a retCode ends here and is treated like a failed launch.
  AppLog(zevozo::kLogError, kGatewayComponent, "Invalid XML returned from DERudodeZero.");
  return launchWithPkexec(args);
}

}  // namespace zzapp
