#include "platform/HelperDaemon.h"

#include <fcntl.h>
#include <libxml/tree.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/CodeSignature.h"
#include "platform/FdGuard.h"
#include "platform/HelperToolSocket.h"
#include "platform/OutsideXml.h"
#include "platform/ToolRunner.h"

namespace zzplatform {

namespace {

constexpr int kRequestTimeoutMs = 10000;
const char* const kDefaultPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

struct FileDependency {
  std::string source;
  std::string destination;
};

struct ActionRequest {
  std::string actionType;
  std::vector<std::string> cmdArgs;
  std::string processPath;
  bool waitForFinish = false;
  std::vector<FileDependency> files;
  size_t folders = 0;
};

std::string nodeText(xmlNode* node) {
  std::string out;
  if (xmlChar* content = xmlNodeGetContent(node)) {
    out = reinterpret_cast<const char*>(content);
    xmlFree(content);
  }
  return out;
}

bool named(xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNode* child(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next) {
    if (named(c, name)) return c;
  }
  return nullptr;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool parseRequest(const std::string& text, ActionRequest* out) {
  using Doc = std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>;
  std::string error;
  Doc doc(ReadOutsideXml(text.data(), text.size(), "UTF-8", 0, &error), xmlFreeDoc);
  if (!doc) return false;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!named(root, "action")) return false;
  if (xmlNode* type = child(root, "actionType")) out->actionType = nodeText(type);
  xmlNode* args = child(root, "actionArgs");
  if (!args) return false;
  if (xmlNode* cmdArgs = child(args, "cmdArgs")) {
    for (xmlNode* c = cmdArgs->children; c; c = c->next) {
      if (named(c, "cmdArg")) out->cmdArgs.push_back(nodeText(c));
    }
  }
  if (xmlNode* path = child(args, "processPath")) out->processPath = nodeText(path);
  if (xmlNode* wait = child(args, "waitForFinish")) {
    out->waitForFinish = lower(nodeText(wait)) == "true";
  }
  if (xmlNode* deps = child(args, "dependencies")) {
    for (xmlNode* c = deps->children; c; c = c->next) {
      if (named(c, "file")) {
        FileDependency d;
        if (xmlNode* s = child(c, "source")) d.source = nodeText(s);
        if (xmlNode* t = child(c, "destination")) d.destination = nodeText(t);
        out->files.push_back(d);
      } else if (named(c, "folder")) {
        ++out->folders;
      }
    }
  }
  return true;
}

std::string answer(const std::string& result, const std::string& retCode = "") {
  std::string out = "<output><result>" + result + "</result>";
  if (!retCode.empty()) out += "<retCode>" + retCode + "</retCode>";
  return out + "</output>";
}

HelperRequestOutcome outcome(const std::string& result, const std::string& reason,
                             const std::string& processPath) {
  HelperRequestOutcome o;
  o.answer = answer(result);
  o.reason = reason;
  o.processPath = processPath;
  return o;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string normalizedName(const std::string& name) {
  std::string out;
  for (char c : lower(name)) {
    if (c != ',' && c != '.') out += c;
  }
  return out;
}

bool signedByMaker(const std::string& executable, std::string* reason) {
  CodeSignReport report;
  const int status =
      CheckCodeSignature(SignedComponentOf(executable), DefaultCodeSignAnchorsFile(), &report);
  if (status != kCodeSignValid || report.authorities.empty()) {
    *reason = "signature check failed: " + report.reason;
    return false;
  }
  const std::string signer = normalizedName(report.authorities.front());
  for (const auto& name : DefaultCodeSignMakerNames()) {
    if (!name.empty() && normalizedName(name) == signer) return true;
  }
  *reason = "not signed by the maker: " + report.authorities.front();
  return false;
}

// The options the installer passes to what it starts as root; anything else
// would let a caller choose how the root program behaves.
bool allowedArgument(const std::string& arg) {
  for (const char* prefix : {"--pipename=", "--locale=", "--pid=", "--test="}) {
    if (arg.rfind(prefix, 0) == 0) return true;
  }
  return arg == "--mode=blessHelper";
}

bool safeRelative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  return true;
}

// Copies the regular file at source (no link followed) to folder/destination/<name>.
bool copyDependency(const FileDependency& d, const std::string& folder, std::string* reason) {
  if (d.source.empty() || d.source.front() != '/' || !safeRelative(d.destination)) {
    *reason = "dependency paths refused";
    return false;
  }
  FdGuard in(::open(d.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "dependency source is not a regular file";
    return false;
  }
  std::string target = folder;
  std::stringstream parts(d.destination);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") continue;
    target += "/" + part;
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
      *reason = "dependency folder not made";
      return false;
    }
  }
  const size_t slash = d.source.rfind('/');
  target += "/" + d.source.substr(slash + 1);
  FdGuard out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    *reason = "dependency copy not made";
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *reason = "dependency not read";
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        *reason = "dependency not written";
        return false;
      }
      done += w;
    }
  }
  return true;
}

bool copyDependencies(const ActionRequest& request, const HelperDaemonSettings& settings,
                      const HelperPeer& peer, std::string* reason) {
  if (request.folders > 0) {
    *reason = "folder dependencies are not copied";
    return false;
  }
  if (request.files.empty()) return true;
  struct stat st{};
  if (settings.stagingFolder.empty() || ::lstat(settings.stagingFolder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    *reason = "no private staging folder";
    return false;
  }
  std::string folder = settings.stagingFolder + "/" + std::to_string(peer.pid) + "-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    *reason = "staging folder not made";
    return false;
  }
  for (const auto& d : request.files) {
    if (!copyDependency(d, folder, reason)) return false;
  }
  return true;
}

bool processAlive(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string procStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "";
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return "";
  std::stringstream rest(line.substr(close + 1));
  std::string field;
  // Fields after the command: state is the 3rd; the start time the 22nd.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return "";
  }
  return field;
}

}  // namespace

int LoadHelperDaemonSettings(const std::string& path, HelperDaemonSettings* out,
                             std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!out) return EINVAL;
  *out = HelperDaemonSettings();
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return errno ? errno : EIO;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    *error = path + " is not a root-owned file that only root can write";
    return EPERM;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof(buffer))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read " + path;
      return EIO;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  bool hasPath = false;
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = path + ":" + std::to_string(number) + ": not key=value";
      return EINVAL;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "socket") {
      out->socketPath = value;
    } else if (key == "authorizer") {
      if (value != "polkit" && value != "allow-all") {
        *error = path + ":" + std::to_string(number) + ": unknown authorizer";
        return EINVAL;
      }
      out->allowAll = value == "allow-all";
    } else if (key == "pkcheck") {
      out->pkcheckPath = value;
    } else if (key == "utility") {
      out->utilityPath = value;
    } else if (key == "staging") {
      out->stagingFolder = value;
    } else if (key == "env") {
      const size_t nameEnd = value.find('=');
      if (nameEnd == std::string::npos || nameEnd == 0) {
        *error = path + ":" + std::to_string(number) + ": env wants NAME=value";
        return EINVAL;
      }
      if (value.compare(0, 5, "PATH=") == 0) hasPath = true;
      out->environment.push_back(value);
    } else {
      *error = path + ":" + std::to_string(number) + ": unknown key " + key;
      return EINVAL;
    }
  }
  if (!hasPath) out->environment.push_back(kDefaultPath);
  return 0;
}

int PolkitAuthorize(const std::string& pkcheckPath, const HelperPeer& peer) {
  const std::string start = procStartTime(peer.pid);
  if (start.empty()) return kHelperAuthorizationFailed;
  const std::vector<std::string> env = {kDefaultPath};
  ToolResult result;
  const int status = RunTool({pkcheckPath, "--action-id", kHelperPolkitAction, "--process",
                              std::to_string(peer.pid) + "," + start + "," +
                                  std::to_string(peer.uid),
                              "--allow-user-interaction"},
                             &result, -1, &env);
  if (status != kToolRunOk || result.termSignal != 0) return kHelperAuthorizationFailed;
  switch (result.exitStatus) {
    case 0: return kHelperAuthorized;
    case 1: return kHelperNotAuthorized;
    case 2: return kHelperAuthorizationDismissed;
    default: return kHelperAuthorizationFailed;
  }
}

int StartProgramFromFd(int exeFd, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, bool wait, pid_t* pid,
                       int* exitStatus) {
  if (exeFd < 0 || argv.empty()) return EINVAL;
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  // The grandchild's pid, or the errno of its failed exec, comes back through
  // this pipe; a successful exec closes it without a word.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  FdGuard readEnd(fds[0]);
  FdGuard writeEnd(fds[1]);
  const pid_t first = ::fork();
  if (first < 0) return errno;
  if (first == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!wait) {
      const pid_t second = ::fork();
      if (second < 0) ::_exit(127);
      if (second > 0) {
        int32_t message[2] = {0, static_cast<int32_t>(second)};
        (void)!::write(fds[1], message, sizeof(message));
        ::_exit(0);
      }
    }
    ::fexecve(exeFd, args.data(), envp.data());
    int32_t failure[2] = {1, errno};
    (void)!::write(fds[1], failure, sizeof(failure));
    ::_exit(127);
  }
  writeEnd.reset();
  int32_t message[2] = {0, 0};
  pid_t started = first;
  int error = 0;
  // Without wait: the intermediate's pid message, then EOF or the exec error.
  for (int reads = 0; reads < 2; ++reads) {
    ssize_t n;
    do {
      n = ::read(readEnd.get(), message, sizeof(message));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(message))) break;
    if (message[0] == 0) {
      started = message[1];
    } else {
      error = message[1] ? message[1] : EIO;
      break;
    }
  }
  int status = 0;
  if (!wait) {
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    if (error) return error;
    if (pid) *pid = started;
    return 0;
  }
  if (error) {
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  if (pid) *pid = first;
  while (::waitpid(first, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

HelperRequestOutcome HandleHelperRequest(const std::string& text, const HelperPeer& peer,
                                         const HelperDaemonSettings& settings,
                                         const HelperDaemonOps& ops) {
  ActionRequest request;
  if (!parseRequest(text, &request)) return outcome("Fail", "the request is not an action", "");
  const std::string& path = request.processPath;
  if (request.actionType != "createProcess") {
    return outcome("Refused", "unknown action type", path);
  }
  if (path.empty() || path.front() != '/') return outcome("Refused", "no absolute path", path);
  for (const auto& arg : request.cmdArgs) {
    if (!allowedArgument(arg)) return outcome("Refused", "argument not allowed: " + arg, path);
  }

  const int authorization = ops.authorize        ? ops.authorize(peer)
                            : settings.allowAll ? kHelperAuthorized
                                                : PolkitAuthorize(settings.pkcheckPath, peer);
  if (authorization == kHelperNotAuthorized) {
    return outcome("NotAuthorized", "the caller is not authorised", path);
  }
  if (authorization == kHelperAuthorizationDismissed) {
    return outcome("AuthorizationCancelled", "the authentication was dismissed", path);
  }
  if (authorization != kHelperAuthorized) {
    return outcome("Fail", "the authorisation could not be obtained", path);
  }

  // The caller's process is pinned first, so that a pid that is reused while
  // this request runs is noticed.
  FdGuard caller(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
  struct stat callerExe{};
  const std::string exeLink = "/proc/" + std::to_string(peer.pid) + "/exe";
  if (caller.get() < 0 || ::stat(exeLink.c_str(), &callerExe) != 0) {
    return outcome("Fail", "the caller's executable is unknown", path);
  }
  struct stat requested{};
  if (::stat(path.c_str(), &requested) != 0 || !S_ISREG(requested.st_mode)) {
    return outcome("Refused", "no such program", path);
  }
  bool allowed = sameFile(requested, callerExe);
  if (!allowed && !settings.utilityPath.empty()) {
    struct stat utility{};
    allowed = ::stat(settings.utilityPath.c_str(), &utility) == 0 && sameFile(requested, utility);
  }
  if (!allowed) return outcome("Refused", "not the caller's executable nor the utility", path);
  std::string reason;
  if (!signedByMaker(path, &reason)) return outcome("Refused", reason, path);
  FdGuard exe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat opened{};
  if (exe.get() < 0 || ::fstat(exe.get(), &opened) != 0 || !sameFile(opened, requested)) {
    return outcome("Refused", "the program changed while it was checked", path);
  }
  if (!copyDependencies(request, settings, peer, &reason)) return outcome("Refused", reason, path);

  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), request.cmdArgs.begin(), request.cmdArgs.end());
  pid_t started = -1;
  int exitStatus = 0;
  const int error = ops.start ? ops.start(exe.get(), argv, settings.environment,
                                          request.waitForFinish, &started, &exitStatus)
                              : StartProgramFromFd(exe.get(), argv, settings.environment,
                                                   request.waitForFinish, &started, &exitStatus);
  if (error != 0) return outcome("Fail", std::string("not started: ") + std::strerror(error), path);
  if (!request.waitForFinish && !processAlive(caller.get())) {
    // The caller's file was only safe from changes while the caller ran it.
    if (started > 0) ::kill(started, SIGKILL);
    return outcome("Fail", "the caller ended before the program ran", path);
  }
  HelperRequestOutcome o;
  o.processPath = path;
  o.answer = answer("Success", std::to_string(request.waitForFinish ? exitStatus : started));
  return o;
}

HelperRequestOutcome ServeHelperConnection(int fd, const HelperDaemonSettings& settings,
                                           const HelperDaemonOps& ops) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
    return outcome("Fail", "the caller is unknown", "");
  }
  std::string request;
  if (ReadHelperFrame(fd, &request, kRequestTimeoutMs) != kHelperFrameOk) {
    return outcome("Fail", "no request", "");
  }
  HelperPeer peer;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  HelperRequestOutcome o = HandleHelperRequest(request, peer, settings, ops);
  WriteHelperFrame(fd, o.answer);
  return o;
}

int ListenHelperSocket(const std::string& path, int* fd) {
  if (!fd) return EINVAL;
  *fd = -1;
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return EEXIST;
    if (::unlink(path.c_str()) != 0) return errno;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FdGuard sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return errno;
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return errno;
  }
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(sock.get(), 16) != 0) return errno;
  *fd = sock.release();
  return 0;
}

}  // namespace zzplatform
