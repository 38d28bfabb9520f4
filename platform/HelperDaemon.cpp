/*
 * Serves local callers that ask for a program to be started as root, and starts it from a private
 * copy whose signature was checked. ServeHelperSocket gives each accepted connection a thread,
 * which reads one XML request, lets HandleHelperRequest authorise, stage, check and start, and
 * sends the answer. FinishHelperRequest has to follow each request: it waits for a program left
 * running, and only then removes the copy and returns its bytes. Requests draw those bytes from a
 * shared pool, so concurrent copies are limited together. Settings come from a root-owned file,
 * and a daemon that skips the authorisation dialog is confined to a private root folder.
 */
#include "platform/HelperDaemon.h"

#include <fcntl.h>
#include <libxml/tree.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/CodeSignature.h"
#include "platform/FdGuard.h"
#include "platform/FileTree.h"
#include "platform/HelperStaging.h"
#include "platform/HelperToolSocket.h"
#include "platform/OutsideXml.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"
#include "platform/PeerAccount.h"
#include "platform/RootPrefix.h"
#include "platform/ToolRunner.h"

namespace zzplatform {

namespace {

// Used for pkcheck in every case, and for started programs when the settings name no PATH.
const char* const kDefaultPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// Files, folders and links one request may copy: far more than a bundle has.
constexpr uint64_t kMaxStagedItems = 100000;

struct FileDependency {
  std::string source;
  std::string destination;
};

// Fields the request leaves out stay empty or false and are judged later by HandleHelperRequest.
// Folder dependencies are only counted, as a single one is enough to refuse the request.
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
  // libxml2 hands over an allocated copy, which has to go back through xmlFree. A null result
  // becomes an empty string.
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

// Looks at direct children only and returns the first match, so a repeated element after it is
// ignored. A null parent gives null.
xmlNode* child(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next) {
    if (named(c, name)) return c;
  }
  return nullptr;
}

std::string lower(std::string text) {
  for (char& c : text) {
    // Done by hand for ASCII alone, so the result does not depend on the locale; bytes above 127
    // pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only the root element "action" and its "actionArgs" are required. Other elements are optional
// and unknown ones are skipped, so true means that the request could be read, not that it is
// acceptable.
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
    // Only the word "true", in any letter case, counts. Anything else, even "1" or the word with
    // spaces around it, means no waiting.
    out->waitForFinish = lower(nodeText(wait)) == "true";
  }
  if (xmlNode* deps = child(args, "dependencies")) {
    for (xmlNode* c = deps->children; c; c = c->next) {
      if (named(c, "file")) {
        FileDependency d;
        if (xmlNode* s = child(c, "source")) d.source = nodeText(s);
        if (xmlNode* t = child(c, "destination")) d.destination = nodeText(t);
        // An entry without a source or destination is kept with that field empty, so that
        // copyDependency refuses the request instead of the entry vanishing unnoticed.
        out->files.push_back(d);
      } else if (named(c, "folder")) {
        ++out->folders;
      }
    }
  }
  return true;
}

// Puts both texts in unescaped, so they must hold no XML markup; the callers pass fixed words and
// decimal numbers. The retCode element is left out when its text is empty.
std::string answer(const std::string& result, const std::string& retCode = "") {
  std::string out = "<output><result>" + result + "</result>";
  if (!retCode.empty()) out += "<retCode>" + retCode + "</retCode>";
  return out + "</output>";
}

// Only the result word reaches the caller. The reason, its subject and the path stay in the
// outcome on the daemon's side. The subject carries text such as a refused argument or a signer's
// name apart from the reason.
HelperRequestOutcome outcome(const std::string& result, const std::string& reason,
                             const std::string& processPath,
                             std::optional<std::string> reasonSubject = std::nullopt) {
  HelperRequestOutcome o;
  o.answer = answer(result);
  o.reason = reason;
  o.reasonSubject = std::move(reasonSubject);
  o.processPath = processPath;
  return o;
}

// Inode numbers repeat across file systems, so the device has to match as well. Two different
// paths that lead to one file compare equal.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Lets names differ in case, commas and full stops: "Example, Inc." and "EXAMPLE INC" both become
// "example inc". Spaces still count.
std::string normalizedName(const std::string& name) {
  std::string out;
  for (char c : lower(name)) {
    if (c != ',' && c != '.') out += c;
  }
  return out;
}

// Two things must hold: the signature is valid, and its first authority is one of the maker's
// names. Later authorities are not compared, so a name further down does not help. *subject is set
// only when the signature is valid but someone else's.
bool signedByMaker(const std::string& executable, std::string* reason,
                   std::optional<std::string>* subject) {
  CodeSignReport report;
  const int status =
      CheckCodeSignature(SignedComponentOf(executable), DefaultCodeSignAnchorsFile(), &report);
  if (status != kCodeSignValid || report.authorities.empty()) {
    *reason = "signature check failed: " + report.reason;
    return false;
  }
  const std::string signer = normalizedName(report.authorities.front());
  for (const auto& name : DefaultCodeSignMakerNames()) {
    // An empty entry is skipped, as it would otherwise equal a signer name that normalises to
    // nothing.
    if (!name.empty() && normalizedName(name) == signer) return true;
  }
  *reason = "not signed by the maker";
  *subject = report.authorities.front();
  return false;
}

// The options the installer passes to what it starts as root; anything else
// would let a caller choose how the root program behaves. The proxy options
// carry the caller's own proxy for the caller's install: the program parses
// them, takes root's configured proxy over them, and still checks TLS peers
// and package signatures, so they choose no content.
bool allowedArgument(const std::string& arg) {
  for (const char* prefix : {"--pipename=", "--locale=", "--pid=", "--test=", "--httpProxy=",
                             "--httpsProxy=", "--noProxy="}) {
    // rfind with position 0 matches only at the start, so "x--pid=5" fails. What follows the
    // prefix is not judged here; HandleHelperRequest checks the number after "--pid=".
    if (arg.rfind(prefix, 0) == 0) return true;
  }
  // Compared in full, so no other mode gets through.
  return arg == "--mode=blessHelper";
}

// The one dependency the installer sends: its product-install library
// ("resources/ZaruzREZ.dylib" beside its bundle), copied to "resources"
// beside the bundle's copy, never into the copy that was checked, with the
// signature file beside it when the caller's folder has one: the program
// checks the library's signature before it loads it, and without the file
// that check fails. Any other source is never opened; the library's folder
// is reached from "/" without following a link, through folders of the
// caller or root only.
constexpr char kLibraryFolder[] = "resources";
constexpr char kLibraryName[] = "ZaruzREZ.dylib";
// A file's signature lies beside it under this name (CodeSignatureFile).
constexpr char kLibrarySignatureName[] = "ZaruzREZ.dylib.sig";

// The reason for a failed copy of the library or its signature.
std::string stagedFileReason(int status, const char* what) {
  // EFBIG stands for a budget used up, here as in HandleHelperRequest, so it gets its own wording
  // before the system's error text is used.
  if (status == EFBIG) return "the copies are over the staging limit";
  if (status == EISDIR || status == ENOTSUP || status == ELOOP) {
    return std::string(what) + " is not a regular file";
  }
  return std::string(what) + " not copied: " + std::strerror(status);
}

// The path to open is worked out from the component's folder, and the request merely has to agree
// with it. For a component in /A the source must normalise to /A/resources/ZaruzREZ.dylib and the
// destination must be exactly "resources"; "resources/" is refused.
bool copyDependency(const FileDependency& d, const std::string& componentFolder,
                    const HelperPeer& peer, int folderFd, StagingBudget* budget,
                    std::string* reason) {
  const std::string expected =
      LexicallyNormal(componentFolder + "/" + kLibraryFolder + "/" + kLibraryName);
  if (d.source.empty() || d.source.front() != '/' || LexicallyNormal(d.source) != expected ||
      d.destination != kLibraryFolder) {
    *reason = "only the installer's library is copied";
    return false;
  }
  PathOwner owner;
  owner.uid = peer.uid;
  int sourceFd = -1;
  int status = OpenOwnedFolder(ParentPathOf(expected), owner, false, kDefaultMode, &sourceFd);
  // Takes the descriptor before the status is looked at, so every return below closes it.
  FdGuard source(sourceFd);
  if (status != 0) {
    *reason = std::string("the library's folder is refused: ") + std::strerror(status);
    return false;
  }
  // A fresh folder: anything there already is the staged component.
  if (::mkdirat(folderFd, kLibraryFolder, 0700) != 0) {
    *reason = "dependency folder not made";
    return false;
  }
  FdGuard target(::openat(folderFd, kLibraryFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target.get() < 0) {
    *reason = "dependency folder not made";
    return false;
  }
  // Both ends are named relative to open folders, so renaming a folder on the way cannot redirect
  // the copy. The bytes count against the same budget as the component's.
  status = StageFileAt(source.get(), kLibraryName, target.get(), kLibraryName, budget);
  if (status != 0) {
    *reason = stagedFileReason(status, "dependency source");
    return false;
  }
  // The signature is optional at the source (nothing there: ENOENT, as a
  // link in its place is ELOOP), and copied under the same rules and limits.
  status = StageFileAt(source.get(), kLibrarySignatureName, target.get(), kLibrarySignatureName,
                       budget);
  if (status != 0 && status != ENOENT) {
    *reason = stagedFileReason(status, "dependency signature");
    return false;
  }
  return true;
}

// Refuses by number before anything is copied: no folders and at most one file. A request without
// dependencies passes with nothing done.
bool copyDependencies(const ActionRequest& request, const std::string& componentFolder,
                      const HelperPeer& peer, int folderFd, StagingBudget* budget,
                      std::string* reason) {
  if (request.folders > 0) {
    *reason = "folder dependencies are not copied";
    return false;
  }
  if (request.files.size() > 1) {
    *reason = "only the installer's library is copied";
    return false;
  }
  for (const auto& d : request.files) {
    if (!copyDependency(d, componentFolder, peer, folderFd, budget, reason)) return false;
  }
  return true;
}

// What the staging folder holds for every request at once, when the caller
// gives no pool of its own.
StagingPool& processStagingPool(uint64_t limit) {
  // Built once, on the first call, so that call's limit holds for the life of the process and
  // later values are ignored. C++ makes this initialisation run once even when several connection
  // threads arrive together.
  static StagingPool pool(limit);
  return pool;
}

// Gives a request's bytes back to the pool unless handed on (release).
class PoolShare {
 public:
  // Keeps a pointer, not a number, so bytes taken after this point are returned too. The budget
  // must therefore outlive this object, which HandleHelperRequest ensures by declaring it first.
  explicit PoolShare(StagingBudget* budget) : budget_(budget) {}
  ~PoolShare() {
    if (budget_ && budget_->pool && budget_->taken > 0) budget_->pool->Release(budget_->taken);
  }
  void release() { budget_ = nullptr; }

 private:
  StagingBudget* budget_;
};

// A request's folder in the staging folder, removed with everything in it
// unless handed on (release) to be removed once the program has ended.
class RequestFolder {
 public:
  ~RequestFolder() {
    if (!path_.empty()) RemoveTree(path_);
  }
  // path_ is set as soon as the folder exists, so a failed open still leaves it to the destructor
  // to remove. After a failed mkdtemp path_ stays empty and nothing is removed.
  bool make(const std::string& staging, pid_t caller) {
    std::string folder = staging + "/" + std::to_string(caller) + "-XXXXXX";
    // Replaces the X characters in place with a unique ending and makes the folder with mode 0700.
    if (!::mkdtemp(folder.data())) return false;
    path_ = folder;
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd_.get() >= 0;
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Clearing path_ is what disarms the destructor; whoever takes the returned path has to remove
  // the folder.
  std::string release() {
    std::string out = path_;
    path_.clear();
    return out;
  }

 private:
  std::string path_;
  FdGuard fd_;
};

// A pidfd becomes readable when its process ends, so a poll that finds nothing ready means it
// still runs. An error from poll also counts as not alive.
bool processAlive(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// The pointers borrow from texts, which must outlive the result and stay unchanged. The closing
// null is the end mark that exec expects.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

bool positiveNumber(const std::string& text, uint64_t ceiling, uint64_t* out) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // Refuses trailing text ("12x"), overflow through errno, zero, and anything over the ceiling.
  // *out is written only on success.
  if (*end != '\0' || errno != 0 || value == 0 || value > ceiling) return false;
  *out = value;
  return true;
}

// An account by name, or by number when it is all digits.
bool accountUid(const std::string& text, uid_t* uid) {
  uint64_t number = 0;
  // Zero needs its own case because positiveNumber refuses it.
  if (text == "0") {
    *uid = 0;
    return true;
  }
  // The ceiling leaves out the highest uid value, which stands for "no account". A number above it
  // is not refused at once but looked up as a name.
  if (positiveNumber(text, static_cast<uid_t>(-1) - 1, &number)) {
    *uid = static_cast<uid_t>(number);
    return true;
  }
  if (text.empty()) return false;
  std::vector<char> buffer(16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  // An unknown name is no error to getpwnam_r: it returns 0 and leaves found null, so both are
  // tested.
  if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  *uid = found->pw_uid;
  return true;
}

// Together with the pid, the start time identifies one process, as a later process with the same
// pid has another. Returns "" when the process is gone or the line cannot be read.
std::string procStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "";
  // The command name stands in parentheses and may itself hold spaces or a ")", so fields are
  // counted from the last one. The loop below then reads 20 words and leaves the 22nd field in
  // place.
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

// Returns 0 or an errno value, with the text in *error. *out is reset to the defaults first, so
// after a failure it may be partly filled and must not be used. Passing narrowed asks for the
// file's mode to be tightened; with null a readable file is left as it is.
int LoadHelperDaemonSettings(const std::string& path, HelperDaemonSettings* out,
                             std::string* error, bool* narrowed) {
  std::string ignored;
  if (!error) error = &ignored;
  if (narrowed) *narrowed = false;
  if (!out) return EINVAL;
  *out = HelperDaemonSettings();
  // Owner, mode and contents are all taken from this one descriptor, so the file that was checked
  // is the file that is read.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return errno ? errno : EIO;
  }
  // 022 are the write bits of group and others: mode 0644 passes, 0664 does not.
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    *error = path + " is not a root-owned file that only root can write";
    return EPERM;
  }
  // 077 covers every right of group and others, so 0644 becomes 0600 and *narrowed reports it. A
  // failure here stops the loading.
  if (narrowed && (st.st_mode & 077) != 0) {
    if (::fchmod(fd.get(), 0600) != 0) {
      const int status = errno ? errno : EIO;
      *error = "cannot narrow " + path + " to mode 0600: " + std::strerror(status);
      return status;
    }
    *narrowed = true;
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
    // Spaces are not trimmed: an indented comment is taken for a setting, and " socket=x" fails as
    // an unknown key.
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first "=", so a value may contain more of them: "env=A=B" gives the key "env"
    // and the value "A=B".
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
    } else if (key == "allowUser") {
      if (!accountUid(value, &out->allowUid)) {
        *error = path + ":" + std::to_string(number) + ": allowUser names no account";
        return EINVAL;
      }
    } else if (key == "stagingLimit" || key == "stagingTotalLimit" ||
               key == "requestTimeoutMs" || key == "maxRequestBytes" ||
               key == "maxConnections" || key == "maxConnectionsPerUser") {
      // Each with a ceiling that keeps it meaningful (and inside its type).
      const uint64_t ceiling = key == "stagingLimit" || key == "stagingTotalLimit" ? UINT64_MAX
                               : key == "maxRequestBytes" ? kHelperToolMaxFrame
                               : key == "requestTimeoutMs" ? 24u * 3600 * 1000
                                                           : 100000;
      uint64_t number64 = 0;
      if (!positiveNumber(value, ceiling, &number64)) {
        *error = path + ":" + std::to_string(number) + ": " + key + " wants a number from 1 to " +
                 std::to_string(ceiling);
        return EINVAL;
      }
      // At most one of these lines applies. The ceiling keeps the cast of the timeout exact: one
      // day is 86,400,000 ms, which fits an int.
      if (key == "stagingLimit") out->stagingLimit = number64;
      if (key == "stagingTotalLimit") out->stagingTotalLimit = number64;
      if (key == "requestTimeoutMs") out->requestTimeoutMs = static_cast<int>(number64);
      if (key == "maxRequestBytes") out->maxRequestBytes = static_cast<uint32_t>(number64);
      if (key == "maxConnections") out->maxConnections = static_cast<size_t>(number64);
      if (key == "maxConnectionsPerUser") out->maxConnectionsPerUser = static_cast<size_t>(number64);
    } else if (key == "env") {
      // The name must not be empty, but the value may be: "A=" is accepted.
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
  // A configured "PATH=" with nothing after it also counts as a PATH, and the default is then not
  // added.
  if (!hasPath) out->environment.push_back(kDefaultPath);
  // Tested after the loop so that the two settings may stand in either order.
  if (out->allowAll && out->allowUid == static_cast<uid_t>(-1)) {
    *error = path + ": authorizer=allow-all needs allowUser=, the one account it serves";
    return EINVAL;
  }
  return 0;
}

// Names the caller to pkcheck by pid, start time and uid, as in "1200,88000,1000", so that a
// process that took over the pid is not mistaken for it. A caller that has already ended has no
// start time, and the result is a failure, not a refusal.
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
  // A tool ended by a signal has no exit status worth reading, so it must not reach the switch
  // below.
  if (status != kToolRunOk || result.termSignal != 0) return kHelperAuthorizationFailed;
  // pkcheck(1): 1 not authorised, 2 no authentication agent (nobody was
  // asked), 3 the user dismissed the authentication, 127 an error.
  switch (result.exitStatus) {
    case 0: return kHelperAuthorized;
    case 1: return kHelperNotAuthorized;
    case 2: return kHelperNoAuthenticationAgent;
    case 3: return kHelperAuthorizationDismissed;
    default: return kHelperAuthorizationFailed;
  }
}

// Uses the same action constant that PolkitAuthorize passes to pkcheck, so the two cannot drift
// apart. The defaults ask for an administrator's authentication in every kind of session, and
// polkit keeps a given one for a short while.
std::string HelperPolkitPolicy() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration "
             "1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
             "<policyconfig>\n"
             "  <vendor>Zaruz</vendor>\n"
             "  <action id=\"") +
         kHelperPolkitAction +
         "\">\n"
         "    <description>Install the Zadarizizo desktop application</description>\n"
         "    <message>Authentication is required to install the Zadarizizo desktop "
         "application</message>\n"
         "    <defaults>\n"
         "      <allow_any>auth_admin_keep</allow_any>\n"
         "      <allow_inactive>auth_admin_keep</allow_inactive>\n"
         "      <allow_active>auth_admin_keep</allow_active>\n"
         "    </defaults>\n"
         "  </action>\n"
         "</policyconfig>\n";
}

// Starts the file behind the descriptor, whatever its path names by then. Returns 0 only once the
// exec has succeeded; otherwise an errno value, with *pid left alone. The caller owns the child
// and must wait for it.
int StartProgramFromFd(int exeFd, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, pid_t* pid) {
  if (exeFd < 0 || argv.empty() || !pid) return EINVAL;
  // Built before the fork: in a process with several threads the child may call only
  // async-signal-safe functions until it execs, so it must not allocate memory.
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  // The errno of a failed exec comes back through this pipe; a successful
  // exec closes it without a word.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  FdGuard readEnd(fds[0]);
  FdGuard writeEnd(fds[1]);
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    ::setsid();
    // The new session above detaches the program from the daemon's terminal, and its standard
    // streams go to /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // The signal mask survives an exec, so it is emptied here; otherwise the program would start
    // with whatever the calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fexecve(exeFd, args.data(), envp.data());
    // Reached only when the exec failed. errno is saved before the write can change it.
    const int32_t failure = errno;
    (void)!::write(fds[1], &failure, sizeof(failure));
    ::_exit(127);
  }
  // The parent's own write end has to be closed, or the read below would never see the end of the
  // pipe after a successful exec.
  writeEnd.reset();
  int32_t failure = 0;
  ssize_t n;
  do {
    n = ::read(readEnd.get(), &failure, sizeof(failure));
  } while (n < 0 && errno == EINTR);
  // Four bytes mean that the exec failed; the child is then waited for here so that no zombie
  // remains. An end of file means that the exec closed the pipe.
  if (n == static_cast<ssize_t>(sizeof(failure))) {
    int ignored = 0;
    WaitForStartedProgram(child, &ignored);
    // A failure is never reported as 0, which would mean success.
    return failure ? failure : EIO;
  }
  *pid = child;
  return 0;
}

// Waits through interruptions and gives one number, as shells do: an exit with 3 gives 3, an end
// by SIGKILL (9) gives 128 + 9 = 137. exitStatus may be null. The pid must be an unwaited child of
// this process.
int WaitForStartedProgram(pid_t pid, int* exitStatus) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

std::string HelperStagingFolder(const HelperDaemonSettings& settings) {
  if (!settings.stagingFolder.empty()) return settings.stagingFolder;
  return UnderRoot(std::string("/Library/PrivilegedHelperTools/") + kHelperToolLabel + ".staging");
}

// Judges the request's text first, then asks for authorisation, and only then touches files. On
// every early return the folder and the pool share undo themselves; both are released together
// only for a program left running. The ops members replace single steps when they are set.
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
    if (!allowedArgument(arg)) return outcome("Refused", "argument not allowed", path, arg);
    // The program checks the process this names as its parent and serves
    // that process's user: only the caller itself may be named, or root
    // would start up for an account that never asked.
    if (arg.rfind("--pid=", 0) == 0 && arg != "--pid=" + std::to_string(peer.pid)) {
      return outcome("Refused", "--pid= names another process than the caller", path);
    }
  }

  // allow-all is a test's or the demo's daemon: it serves the one account
  // that runs them, never the machine's other users.
  const int authorization = ops.authorize ? ops.authorize(peer)
                            : settings.allowAll
                                ? (peer.uid == settings.allowUid ? kHelperAuthorized
                                                                 : kHelperNotAuthorized)
                                : PolkitAuthorize(settings.pkcheckPath, peer);
  if (authorization == kHelperNotAuthorized) {
    return outcome("NotAuthorized", "the caller is not authorised", path);
  }
  if (authorization == kHelperAuthorizationDismissed) {
    return outcome("AuthorizationCancelled", "the authentication was dismissed", path);
  }
  if (authorization == kHelperNoAuthenticationAgent) {
    return outcome("Fail", "no authentication agent could ask the user", path);
  }
  // Any value not named above ends here, so nothing short of an explicit yes goes on.
  if (authorization != kHelperAuthorized) {
    return outcome("Fail", "the authorisation could not be obtained", path);
  }

  // The caller's process is pinned first, so that a pid that is reused while
  // this request runs is noticed.
  FdGuard caller(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
  struct stat callerExe{};
  const std::string exeLink = "/proc/" + std::to_string(peer.pid) + "/exe";
  // Stat through /proc reaches the file the process really runs, even if it was renamed or deleted
  // since the start.
  if (caller.get() < 0 || ::stat(exeLink.c_str(), &callerExe) != 0) {
    return outcome("Fail", "the caller's executable is unknown", path);
  }
  struct stat requested{};
  if (::stat(path.c_str(), &requested) != 0 || !S_ISREG(requested.st_mode)) {
    return outcome("Refused", "no such program", path);
  }
  // The caller may ask for its own executable or for the configured utility, compared as files and
  // not as paths. This only decides what may be asked for; the signature check on the copy still
  // follows.
  bool allowed = sameFile(requested, callerExe);
  if (!allowed && !settings.utilityPath.empty()) {
    struct stat utility{};
    allowed = ::stat(settings.utilityPath.c_str(), &utility) == 0 && sameFile(requested, utility);
  }
  if (!allowed) return outcome("Refused", "not the caller's executable nor the utility", path);

  // Root's own copy of the component is what gets checked and started: the
  // caller's files may change at any time, the copy cannot.
  const std::string staging = HelperStagingFolder(settings);
  if (!IsPrivateStagingFolder(staging)) return outcome("Fail", "no private staging folder", path);
  RequestFolder folder;
  if (!folder.make(staging, peer.pid)) return outcome("Fail", "staging folder not made", path);
  const std::string component = SignedComponentOf(path);
  // If the component of /A/X.app/Contents/MacOS/x is /A/X.app, the name is "X.app". The staged
  // program below is then the request's folder, "/X.app", and the rest of the path,
  // "/Contents/MacOS/x". For a lone file that rest is empty.
  const std::string componentName = component.substr(component.rfind('/') + 1);
  // A link in place of the component is followed once, here; the copy is
  // then made of what it named, without following anything more.
  const std::string realComponent = RealPathOf(component);
  // One budget covers the component, its signature and the library, so together they stay within
  // the request's limit while also drawing on the shared pool.
  StagingBudget budget;
  budget.bytes = settings.stagingLimit;
  budget.items = kMaxStagedItems;
  budget.pool = ops.stagingPool ? ops.stagingPool : &processStagingPool(settings.stagingTotalLimit);
  // The bytes go back to the pool as the request ends with its folder.
  PoolShare share(&budget);
  int status = realComponent.empty()
                   ? ENOENT
                   : StageCopy(realComponent, folder.fd(), componentName, true, &budget);
  if (status == 0 && component == path) {
    // A lone file's signature lies beside it; without it the check fails.
    const std::string signature = CodeSignatureFile(realComponent);
    struct stat st{};
    // A missing signature is not reported here, as the check below does that. One that exists but
    // cannot be copied is an error at once.
    if (::lstat(signature.c_str(), &st) == 0) {
      status = StageCopy(signature, folder.fd(), componentName + ".sig", false, &budget);
    }
  }
  if (status == EFBIG) return outcome("Refused", "the copies are over the staging limit", path);
  if (status != 0) {
    return outcome("Refused", std::string("the program was not copied: ") + std::strerror(status),
                   path);
  }
  const std::string stagedComponent = folder.path() + "/" + componentName;
  const std::string stagedProgram = stagedComponent + path.substr(component.size());
  std::string reason;
  std::optional<std::string> signer;
  // Comes before the dependencies are copied, so a program that fails the check causes no further
  // copying. Nothing is written into the component afterwards, as that would change what was
  // checked.
  if (!signedByMaker(stagedProgram, &reason, &signer)) {
    return outcome("Refused", reason, path, signer);
  }
  if (ops.checked) ops.checked(stagedProgram);
  if (!copyDependencies(request, ParentPathOf(component), peer, folder.fd(), &budget, &reason)) {
    return outcome("Refused", reason, path);
  }
  // The same descriptor is tested and then started, so the path is not looked up again in between.
  FdGuard exe(::open(stagedProgram.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened{};
  if (exe.get() < 0 || ::fstat(exe.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return outcome("Fail", "the staged program cannot be opened", path);
  }

  std::vector<std::string> argv = {stagedProgram};
  argv.insert(argv.end(), request.cmdArgs.begin(), request.cmdArgs.end());
  // Tells the program where the caller's component lies, as its own path now points into the
  // staging folder. allowedArgument does not accept this option, so a caller cannot send a second
  // one.
  argv.push_back("--sourcePath=" + ParentPathOf(component));
  pid_t started = -1;
  const int error = ops.start ? ops.start(exe.get(), argv, settings.environment, &started)
                              : StartProgramFromFd(exe.get(), argv, settings.environment, &started);
  if (error != 0) return outcome("Fail", std::string("not started: ") + std::strerror(error), path);
  // Asked only after the start. If the pinned process still lives now, its pid cannot have passed
  // to another process while the checks above were using it.
  if (!processAlive(caller.get())) {
    // Whoever asked is gone: nobody is left to talk to what was started.
    if (started > 0) {
      ::kill(started, SIGKILL);
      int ignored = 0;
      WaitForStartedProgram(started, &ignored);
    }
    return outcome("Fail", "the caller ended before the program ran", path);
  }
  HelperRequestOutcome o;
  o.processPath = path;
  // The program has ended by the time this branch returns, so the folder and the bytes are left to
  // their destructors, and retCode is its exit status.
  if (request.waitForFinish) {
    int exitStatus = 0;
    const int waited = WaitForStartedProgram(started, &exitStatus);
    if (waited != 0) return outcome("Fail", std::string("not waited for: ") + std::strerror(waited), path);
    o.answer = answer("Success", std::to_string(exitStatus));
    return o;
  }
  // Without waiting, retCode is the pid of the running program instead.
  o.answer = answer("Success", std::to_string(started));
  o.running = started;
  // The folder and the bytes pass to the outcome together. If either stayed behind, the copy would
  // be removed under the running program, or its bytes given to others while still on disk.
  o.stagingFolder = folder.release();
  o.stagingPool = budget.pool;
  o.stagedBytes = budget.taken;
  share.release();
  return o;
}

// The wait comes first because the program may still be using its folder. Each part is reset once
// done, so a second call does nothing, and an outcome that started nothing passes straight
// through.
void FinishHelperRequest(HelperRequestOutcome* o) {
  if (!o) return;
  if (o->running > 0) {
    int ignored = 0;
    WaitForStartedProgram(o->running, &ignored);
    o->running = -1;
  }
  if (!o->stagingFolder.empty()) {
    RemoveTree(o->stagingFolder);
    o->stagingFolder.clear();
  }
  if (o->stagingPool && o->stagedBytes > 0) o->stagingPool->Release(o->stagedBytes);
  o->stagingPool = nullptr;
  o->stagedBytes = 0;
}

// The caller's pid and uid come from the kernel through SO_PEERCRED, not from the request. When
// the caller is unknown or no whole request arrives within the time and size limits, nothing is
// written and the connection just closes.
HelperRequestOutcome ServeHelperConnection(int fd, const HelperDaemonSettings& settings,
                                           const HelperDaemonOps& ops) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
    return outcome("Fail", "the caller is unknown", "");
  }
  std::string request;
  if (ReadHelperFrame(fd, &request, settings.requestTimeoutMs, nullptr,
                      settings.maxRequestBytes) != kHelperFrameOk) {
    return outcome("Fail", "no request", "");
  }
  HelperPeer peer;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  HelperRequestOutcome o = HandleHelperRequest(request, peer, settings, ops);
  WriteHelperFrame(fd, o.answer);
  // Returned whatever became of the write, since the outcome may own a running program and its
  // folder.
  return o;
}

// Runs until the listening socket is shut down, which gives 0, or accept fails for good, which
// gives the errno value. The list and counters belong to this thread alone; the workers share only
// their done flag with it. Returning waits for every worker, and so for the programs they wait
// for, which also keeps the references captured by the threads valid.
int ServeHelperSocket(int listenFd, const HelperDaemonSettings& settings, const HelperDaemonOps& ops,
                      const std::function<void(const HelperRequestOutcome&)>& answered,
                      const std::function<void(const std::string&)>& notice) {
  // The flag is shared because both the worker and this list need it. An entry must be joined
  // before it is dropped, as destroying a joinable thread ends the process.
  struct Connection {
    std::thread thread;
    uid_t uid;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections;
  std::map<uid_t, size_t> perUser;
  // Users refused by the cap since they last had no connection: one line each.
  std::set<uid_t> capped;
  // These two remember that a notice was given, so a lasting condition gives one line instead of
  // one for each connection.
  bool overall = false;
  bool short_ = false;
  auto tell = [&notice](const std::string& line) {
    if (notice) notice(line);
  };
  auto joinDone = [&](bool all) {
    for (auto it = connections.begin(); it != connections.end();) {
      // A set flag means that the worker has nothing left to do, so the join returns almost at
      // once. With all set it waits for the unfinished ones too.
      if (all || it->done->load()) {
        it->thread.join();
        // An account at zero is erased, so mere presence in the map means that it has connections;
        // the loop over capped relies on this.
        if (--perUser[it->uid] == 0) perUser.erase(it->uid);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    // A flood comes and goes in waves: one line until it is over.
    for (auto it = capped.begin(); it != capped.end();) {
      if (perUser.count(*it) == 0) {
        it = capped.erase(it);
      } else {
        ++it;
      }
    }
    // Cleared only at half the limit: with 100 allowed, the next notice needs a drop to 50 first.
    // Hovering around the limit therefore gives no stream of lines.
    if (connections.size() <= settings.maxConnections / 2) overall = false;
  };
  // A shortage passes once others' connections end; until then the loop
  // waits instead of spinning or giving up.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  int result = 0;
  for (;;) {
    const int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int error = errno;
      // Both concern this one call or client, so the loop simply goes on.
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) {
        if (!short_) tell(std::string("accept failed, pausing: ") + std::strerror(error));
        short_ = true;
        joinDone(false);
        pause();
        continue;
      }
      // A listening socket that was shut down answers EINVAL.
      result = error == EINVAL ? 0 : error;
      break;
    }
    // Closes the connection on every "continue" below until the worker takes it over.
    FdGuard connection(accepted);
    joinDone(false);
    // Counted by account, not by uid: a user's subordinate uids are that
    // user's. A peer that has ended gets nothing done and is closed.
    uid_t uid = 0;
    // A shortage of descriptors or memory pauses the loop; any other failure closes just this
    // connection.
    if (const int identified = PeerAccount(accepted, &uid); identified != 0) {
      if (identified == EMFILE || identified == ENFILE || identified == ENOMEM) {
        if (!short_) {
          tell(std::string("no descriptor to identify a caller, pausing: ") +
               std::strerror(identified));
        }
        short_ = true;
        pause();
      }
      continue;
    }
    // Entries count until they are joined, so a connection holds its place as long as the program
    // it started is running.
    if (connections.size() >= settings.maxConnections) {
      if (!overall) {
        tell("too many connections (" + std::to_string(settings.maxConnections) +
             "): closing new ones until some end");
      }
      overall = true;
      continue;
    }
    const auto count = perUser.find(uid);
    // With a limit of 2, the third connection of an account is closed. insert reports true only
    // the first time, which gives one notice for each account.
    if (count != perUser.end() && count->second >= settings.maxConnectionsPerUser) {
      if (capped.insert(uid).second) {
        tell("too many connections from uid " + std::to_string(uid) + " (" +
             std::to_string(settings.maxConnectionsPerUser) + "): closing its new ones until some end");
      }
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Connection c;
    c.uid = uid;
    c.done = done;
    // From here the guard no longer closes the descriptor: the worker does, or the catch below
    // when no thread could be made.
    const int fd = connection.release();
    try {
      c.thread = std::thread([fd, done, &settings, &ops, &answered] {
        HelperRequestOutcome o;
        {
          // The inner block closes the connection before the wait in FinishHelperRequest, so the
          // caller is not held up while its program runs.
          FdGuard owned(fd);
          o = ServeHelperConnection(owned.get(), settings, ops);
        }
        if (answered) answered(o);
        FinishHelperRequest(&o);
        // Must stay the last step, since the accept loop takes the flag as leave to join.
        done->store(true);
      });
    } catch (const std::system_error& e) {
      ::close(fd);
      if (!short_) tell(std::string("no thread for a connection, pausing: ") + e.what());
      short_ = true;
      pause();
      continue;
    }
    // A connection got its thread, so the shortage is over and a later one is reported again.
    short_ = false;
    ++perUser[uid];
    connections.push_back(std::move(c));
  }
  joinDone(true);
  return result;
}

// Returns 0 with the listening socket in *fd, which the caller then owns, or an errno value with
// *fd at -1.
int ListenHelperSocket(const std::string& path, int* fd) {
  if (!fd) return EINVAL;
  *fd = -1;
  sockaddr_un address{};
  // ">=" keeps room for the closing zero that the copy below includes.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  struct stat st{};
  // A socket file left by an earlier run would make bind fail, so it is removed. Anything else at
  // the path is kept and reported as EEXIST.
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
  // Connecting needs write permission on the socket file, and the umask may have taken it away at
  // bind. Everyone may connect; what a caller may do is decided for each request.
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(sock.get(), 16) != 0) return errno;
  *fd = sock.release();
  return 0;
}

// Applies to allow-all only; with polkit any place is accepted. Returns 0 or EPERM, with the
// reason in *error.
int CheckHelperListenPlace(const HelperDaemonSettings& settings, const std::string& socketPath,
                           std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!settings.allowAll) return 0;
  std::string root;
  for (const auto& entry : settings.environment) {
    // "ZADARIZIZO_ROOT=" has 16 characters, so the rest is the value. If it appears more than
    // once, the last entry counts.
    if (entry.rfind("ZADARIZIZO_ROOT=", 0) == 0) root = entry.substr(16);
  }
  // Every caller allowed is a test's or the demo's daemon: it must never be
  // reachable where the machine's users look for the real one.
  root = LexicallyNormal(root);
  struct stat st{};
  if (root.empty() || root.front() != '/' || root == "/") {
    *error = "authorizer=allow-all needs a private root folder (env=ZADARIZIZO_ROOT=)";
    return EPERM;
  }
  // lstat refuses a link in the folder's place, and 022 refuses write access for group and others.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0) {
    *error = "authorizer=allow-all needs a private root folder: " + root +
             " is not a folder of root that only root can write";
    return EPERM;
  }
  // The slash added to the root matters: for /srv/t, "/srv/t/h.sock" passes while "/srv/tx/h.sock"
  // does not. A path that climbs up is refused, as it could match the prefix and still lead
  // outside.
  if (socketPath.empty() || socketPath.front() != '/' || ClimbsUp(socketPath) ||
      socketPath.compare(0, root.size() + 1, root + "/") != 0) {
    *error = "authorizer=allow-all listens only inside its private root " + root + ", not at " +
             socketPath;
    return EPERM;
  }
  return 0;
}

}  // namespace zzplatform
